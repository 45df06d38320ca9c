#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct TypedInput;

// A multi-line GLSL editor drawn into the current window: keyword colours, line numbers, error markers,
// cursor, selection and clipboard keys. Only the lines in view are laid out.
class TextEditor
{
  public:
    struct Coordinates
    {
        int32_t line = 0;
        int32_t column = 0; // a byte offset into the line
        auto operator<=>(const Coordinates&) const = default;
    };

    void SetText(const std::string& text);
    std::string GetText() const;
    const std::vector<std::string>& GetLines() const { return lines; }
    // Keyed by line number from 1; the text is shown when the line number is hovered. Edits move the marks with
    // their lines and drop those of lines that go.
    void SetErrorMarkers(std::map<int32_t, std::string> markers);
    const std::map<int32_t, std::string>& GetErrorMarkers() const { return errorMarkers; }

    // Draws into the current window and, while it has focus, takes the keyboard from the UI's typed input (see
    // `TypedInput`). Call once a frame.
    void Render();
    // Whether the last Render changed the text.
    bool IsTextChanged() const { return textChanged; }
    // Whether the mouse was over the text during the last Render.
    bool IsHovered() const { return hovered; }

    Coordinates GetCursorPosition() const { return cursor; }
    void SetCursorPosition(Coordinates position);
    void SetSelection(Coordinates start, Coordinates end);
    bool HasSelection() const { return anchor != cursor; }
    std::string GetSelectedText() const;
    void SelectAll();

    // Editing at the cursor, replacing the selection; each marks the text changed.
    void InsertText(const std::string& text);
    void Backspace();
    void Delete();
    void Copy() const;
    void Cut();
    void Paste();
    // Moves the cursor; with select the selection grows from where it was.
    void MoveLeft(bool select);
    void MoveRight(bool select);
    void MoveUp(int32_t amount, bool select);
    void MoveDown(int32_t amount, bool select);
    void MoveHome(bool select);
    void MoveEnd(bool select);
    // The start and the end of the whole text (Ctrl+Home, Ctrl+End).
    void MoveTop(bool select);
    void MoveBottom(bool select);

  private:
    Coordinates clamp(Coordinates position) const;
    void moveTo(Coordinates position, bool select);
    void deleteSelection();
    // Keeps the error marks on their lines when the text from `from` to `to` is replaced by text of `newlines` lines
    // more; the marks of lines that went are dropped.
    void moveMarkers(Coordinates from, Coordinates to, int32_t newlines);
    void textEdited();
    void handleKeyboard(const TypedInput& input);
    void handleMouse(float originX, float originY, float textX, float lineHeight, float charWidth);
    void drawLine(int32_t line, float x, float y, float charWidth) const;

    std::vector<std::string> lines{std::string()};
    std::vector<uint8_t> startsInComment{0}; // per line: inside a block comment at its start
    size_t longestLine = 0;
    std::map<int32_t, std::string> errorMarkers;
    Coordinates cursor;
    Coordinates anchor; // the selection runs from anchor to cursor
    bool textChanged = false;
    bool hovered = false;
    int32_t visibleLines = 1;
};
