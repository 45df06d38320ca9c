/*
 * Edits GLSL text kept as a vector of lines and draws it with syntax colours through ImGui. Render
 * applies the queued keys and the mouse first and then paints the lines in view. SetText,
 * deleteSelection and InsertText are where the text changes; each calls textEdited, which saves
 * per line whether a block comment is open at its start, and drawLine later restarts the tokenizer
 * from that saved state. The vector holds at least one line at all times, which clamp and the
 * end-of-text moves depend on.
 */
#include "platform/text_editor.h"

#include "platform/typed_input.h"

#include <algorithm>
#include <cctype>
#include <imgui.h>
#include <imgui_internal.h>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace
{
// Packed as ImGui does by default, alpha in the top byte, then blue, green and red: kErrorLine is
// alpha 0x60, blue 0x00, green 0x20 and red 0xFF, a translucent red.
enum Colour : ImU32
{
    kText = 0xFFE0E0E0,
    kKeyword = 0xFFD69C56,
    kType = 0xFFB0C94E,
    kNumber = 0xFF88CEB5,
    kComment = 0xFF4AA84A,
    kPreprocessor = 0xFFC080C0,
    kString = 0xFF7891D6,
    kPunctuation = 0xFFB4B4B4,
    kLineNumber = 0xFF808080,
    kErrorLine = 0x600020FF,
    kSelection = 0x80A06020,
    kCursor = 0xFFE0E0E0,
};

const std::unordered_set<std::string_view>& glslKeywords()
{
    static const std::unordered_set<std::string_view> words{
        "attribute", "break",   "buffer",   "case",       "centroid", "coherent", "const",   "continue",
        "default",   "discard", "do",       "else",       "false",    "flat",     "for",     "highp",
        "if",        "in",      "inout",    "invariant",  "layout",   "lowp",     "mediump", "noperspective",
        "out",       "patch",   "precise",  "precision",  "readonly", "restrict", "return",  "sample",
        "shared",    "smooth",  "struct",   "subroutine", "switch",   "true",     "uniform", "varying",
        "volatile",  "while",   "writeonly"};
    return words;
}

// Tries the plain names first, then prefix, family and a digit: dmat4x4 splits into d, mat and 4,
// and what follows is not looked at. An identifier such as vector fails on the digit.
bool isGlslType(std::string_view word)
{
    static const std::unordered_set<std::string_view> types{"void",  "bool",   "int",        "uint",
                                                            "float", "double", "atomic_uint"};
    if (types.count(word))
        return true;
    // vec2..dmat4x4, sampler*, image*, texture* and their prefixed forms.
    for (std::string_view prefix : {"", "b", "i", "u", "d"})
        for (std::string_view family : {"vec", "mat"})
            if (word.size() > prefix.size() + family.size() && word.substr(0, prefix.size()) == prefix &&
                word.substr(prefix.size(), family.size()) == family &&
                std::isdigit(static_cast<unsigned char>(word[prefix.size() + family.size()])))
                return true;
    // No digit is asked for here, but something must follow the family: usampler2D passes as u,
    // sampler and 2D, while a bare sampler does not.
    for (std::string_view family : {"sampler", "image", "texture", "subpassInput"})
        for (std::string_view prefix : {"", "i", "u"})
            if (word.size() > prefix.size() + family.size() && word.substr(0, prefix.size()) == prefix &&
                word.substr(prefix.size(), family.size()) == family)
                return true;
    return false;
}

// The cast matters for bytes of 0x80 and up, as in UTF-8 text: where char is signed they are
// negative, which isalnum does not accept.
bool identifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Calls out(begin, end, colour) for each run of the line; returns whether a block comment is open at its end.
template <typename Out> bool tokenize(const std::string& line, bool inComment, Out out)
{
    // Each pass consumes at least one byte and reports it from start to i, so the runs cover the
    // line without gaps or overlap and the loop ends.
    size_t i = 0;
    const size_t n = line.size();
    // Looked up once: asking again at every '#' made long lines of them quadratic.
    const size_t firstNonBlank = line.find_first_not_of(" \t");
    while (i < n)
    {
        const size_t start = i;
        if (inComment)
        {
            const size_t close = line.find("*/", i);
            i = close == std::string::npos ? n : close + 2;
            inComment = close == std::string::npos;
            out(start, i, kComment);
            continue;
        }
        const char c = line[i];
        if (c == '/' && i + 1 < n && line[i + 1] == '/')
        {
            out(i, n, kComment);
            break;
        }
        if (c == '/' && i + 1 < n && line[i + 1] == '*')
        {
            inComment = true;
            // Stepping over the opener first keeps its star from counting as part of a close. With
            // the opener at 2 and the close at 7 the run is 2 to 9; with no close it takes the
            // rest of the line and the comment stays open.
            i += 2;
            const size_t close = line.find("*/", i);
            i = close == std::string::npos ? n : close + 2;
            inComment = close == std::string::npos;
            out(start, i, kComment);
            continue;
        }
        if (c == '#' && i == firstNonBlank)
        {
            // A directive's run stops at a line comment, which the next pass then colours as one.
            const size_t comment = line.find("//", i);
            i = comment == std::string::npos ? n : comment;
            out(start, i, kPreprocessor);
            continue;
        }
        if (c == '"')
        {
            ++i;
            // A backslash takes the character after it along, so an escaped quote does not end the
            // string. That step can overshoot: for a quote, a letter and a final backslash, n is 3
            // and i goes 1, 2, 4, and the min below brings it back to 3.
            while (i < n && line[i] != '"')
                i += line[i] == '\\' ? 2 : 1;
            i = std::min(n, i + 1);
            out(start, i, kString);
            continue;
        }
        // Must come before the identifier test, as digits are identifier characters too. Suffixes,
        // hex digits and dots join the run, as in 1.5f or 0x1Fu, while the dot of v.x is left to
        // punctuation.
        if (std::isdigit(static_cast<unsigned char>(c)) ||
            (c == '.' && i + 1 < n && std::isdigit(static_cast<unsigned char>(line[i + 1]))))
        {
            while (i < n && (identifierChar(line[i]) || line[i] == '.'))
                ++i;
            out(start, i, kNumber);
            continue;
        }
        if (identifierChar(c))
        {
            while (i < n && identifierChar(line[i]))
                ++i;
            const std::string_view word(line.data() + start, i - start);
            out(start, i, glslKeywords().count(word) ? kKeyword : isGlslType(word) ? kType : kText);
            continue;
        }
        ++i;
        out(start, i, std::isspace(static_cast<unsigned char>(c)) ? kText : kPunctuation);
    }
    return inComment;
}
} // namespace

void TextEditor::SetText(const std::string& text)
{
    // Splitting "a\nb" gives two lines, "a\n" gives "a" and an empty one, and empty text still
    // gives one empty line. Error marks are left as they are.
    lines.clear();
    size_t start = 0;
    while (true)
    {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos)
        {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    cursor = anchor = {};
    textEdited();
    // textEdited has just raised the flag; text loaded from outside is not to be reported as an
    // edit.
    textChanged = false;
}

// Puts a break between lines and none after the last, the exact inverse of the split in SetText.
std::string TextEditor::GetText() const
{
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        if (i)
            text += '\n';
        text += lines[i];
    }
    return text;
}

void TextEditor::SetErrorMarkers(std::map<int32_t, std::string> markers) { errorMarkers = std::move(markers); }

TextEditor::Coordinates TextEditor::clamp(Coordinates p) const
{
    // The line is settled first because the column's limit is the length of that line. A column
    // equal to the length is allowed: it is the place after the last character. In a two-line text
    // ending in "ab", {9, 5} becomes {1, 2}.
    p.line = std::clamp(p.line, 0, int32_t(lines.size()) - 1);
    p.column = std::clamp(p.column, 0, int32_t(lines[p.line].size()));
    return p;
}

void TextEditor::SetCursorPosition(Coordinates position) { cursor = anchor = clamp(position); }

void TextEditor::SetSelection(Coordinates start, Coordinates end)
{
    // The end may lie before the start; the direction is kept, and readers of the selection sort
    // the two themselves.
    anchor = clamp(start);
    cursor = clamp(end);
}

std::string TextEditor::GetSelectedText() const
{
    // Coordinates compare by line and then by column, so min and max give the selection's start
    // and end whichever way it was made. With no selection the two are equal and the result is
    // empty.
    const Coordinates a = std::min(anchor, cursor), b = std::max(anchor, cursor);
    if (a.line == b.line)
        return lines[a.line].substr(a.column, b.column - a.column);
    std::string text = lines[a.line].substr(a.column);
    for (int32_t line = a.line + 1; line < b.line; ++line)
        text += '\n' + lines[line];
    return text + '\n' + lines[b.line].substr(0, b.column);
}

void TextEditor::SelectAll()
{
    anchor = {};
    cursor = {int32_t(lines.size()) - 1, int32_t(lines.back().size())};
}

// A marked line keeps its mark while its first part stays; a line that goes takes its mark along. Lines are
// numbered from 1 in the marks and from 0 in `from`.
void TextEditor::moveMarkers(Coordinates from, Coordinates to, int32_t newlines)
{
    if (errorMarkers.empty())
        return;
    std::map<int32_t, std::string> moved;
    // Deleting from {2, 0} to {4, 0} removes two lines: mark 5, on line index 4, becomes 3, mark 7
    // becomes 5, and marks 3 and 4 are dropped. Enter at {3, 0} moves mark 4 to 5, while Enter at
    // {3, 2} leaves it at 4.
    const int32_t removed = to.line - from.line;
    for (auto& [number, message] : errorMarkers)
    {
        const int32_t line = number - 1;
        int32_t now = line;
        if (line > to.line)
            now = line - removed + newlines;
        else if (line == from.line && from.column > 0)
            now = line;
        else if (line == to.line && from.column == 0)
            // The text before the line's rest went: the rest, and the mark, follow what is put in its place.
            now = from.line + newlines;
        else if (line >= from.line)
            continue;
        moved.emplace(now + 1, std::move(message));
    }
    errorMarkers = std::move(moved);
}

void TextEditor::deleteSelection()
{
    // Returning here also leaves the changed flag alone, so a key that deletes nothing is not
    // reported as an edit.
    if (!HasSelection())
        return;
    const Coordinates a = std::min(anchor, cursor), b = std::max(anchor, cursor);
    moveMarkers(a, b, 0);
    lines[a.line] = lines[a.line].substr(0, a.column) + lines[b.line].substr(b.column);
    lines.erase(lines.begin() + a.line + 1, lines.begin() + b.line + 1);
    cursor = anchor = a;
    textEdited();
}

void TextEditor::InsertText(const std::string& text)
{
    deleteSelection();
    // The cursor now stands where any selection began, so nothing is replaced at this point and
    // both ends of the range are the cursor.
    moveMarkers(cursor, cursor, int32_t(std::count(text.begin(), text.end(), '\n')));
    // The rest of the line is set aside and put back after the last inserted piece. Inserting
    // "x\ny" at column 2 of "abcd" gives "abx" and "ycd", with the cursor at column 1 of the
    // second line.
    const std::string tail = lines[cursor.line].substr(cursor.column);
    lines[cursor.line].resize(cursor.column);
    size_t start = 0;
    while (true)
    {
        const size_t end = text.find('\n', start);
        lines[cursor.line] += text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (end == std::string::npos)
            break;
        lines.insert(lines.begin() + cursor.line + 1, std::string());
        ++cursor.line;
        start = end + 1;
    }
    // Taken before the tail is added, so that the cursor ends up right behind the inserted text.
    cursor.column = int32_t(lines[cursor.line].size());
    lines[cursor.line] += tail;
    anchor = cursor;
    textEdited();
}

void TextEditor::Backspace()
{
    if (!HasSelection())
    {
        if (cursor == Coordinates{})
            return;
        // Selects the character before the cursor and lets deleteSelection remove it. At column 0
        // that selection is the line break, so the line is joined to the one above.
        MoveLeft(true);
    }
    deleteSelection();
}

void TextEditor::Delete()
{
    if (!HasSelection())
    {
        if (cursor == Coordinates{int32_t(lines.size()) - 1, int32_t(lines.back().size())})
            return;
        // The mirror of Backspace: at the end of a line the selected step is the break, and the
        // next line is pulled up.
        MoveRight(true);
    }
    deleteSelection();
}

void TextEditor::Copy() const
{
    if (HasSelection())
        ImGui::SetClipboardText(GetSelectedText().c_str());
}

void TextEditor::Cut()
{
    // Copying has to come first, since deleting collapses the selection it reads.
    Copy();
    deleteSelection();
}

void TextEditor::Paste()
{
    if (const char* text = ImGui::GetClipboardText())
        InsertText(text);
}

void TextEditor::moveTo(Coordinates position, bool select)
{
    // The Move methods and the mouse may ask for places outside the text and leave the limits to
    // this clamp. Keeping the anchor is what makes a selection grow.
    cursor = clamp(position);
    if (!select)
        anchor = cursor;
}

void TextEditor::MoveLeft(bool select)
{
    // Column 0 steps to the end of the line above. At the start of the text the position stays,
    // but moveTo still runs and drops the selection unless select is set.
    Coordinates p = cursor;
    if (p.column > 0)
        --p.column;
    else if (p.line > 0)
        p = {p.line - 1, int32_t(lines[p.line - 1].size())};
    moveTo(p, select);
}

void TextEditor::MoveRight(bool select)
{
    Coordinates p = cursor;
    if (p.column < int32_t(lines[p.line].size()))
        ++p.column;
    else if (p.line + 1 < int32_t(lines.size()))
        p = {p.line + 1, 0};
    moveTo(p, select);
}

// Moving past the top gives a negative line, which moveTo clamps to 0. The column is cut to the
// new line's length and not remembered: from {5, 20} onto a line of 8 bytes it becomes 8.
void TextEditor::MoveUp(int32_t amount, bool select) { moveTo({cursor.line - amount, cursor.column}, select); }

void TextEditor::MoveDown(int32_t amount, bool select) { moveTo({cursor.line + amount, cursor.column}, select); }

void TextEditor::MoveHome(bool select) { moveTo({cursor.line, 0}, select); }

void TextEditor::MoveEnd(bool select) { moveTo({cursor.line, int32_t(lines[cursor.line].size())}, select); }

void TextEditor::MoveTop(bool select) { moveTo({0, 0}, select); }

void TextEditor::MoveBottom(bool select)
{
    const int32_t last = int32_t(lines.size()) - 1;
    moveTo({last, int32_t(lines[size_t(last)].size())}, select);
}

// Comment state and width depend on every line above; edits are rare next to frames, so both are redone here.
void TextEditor::textEdited()
{
    textChanged = true;
    // Kept as long as lines, because drawLine indexes both with the same number.
    startsInComment.resize(lines.size());
    longestLine = 0;
    bool inComment = false;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        // Stored before the line is tokenized: the value wanted is the state at its start, and the
        // call then yields the state for the next line. The runs themselves are ignored here.
        startsInComment[i] = inComment;
        inComment = tokenize(lines[i], inComment, [](size_t, size_t, ImU32) {});
        longestLine = std::max(longestLine, lines[i].size());
    }
}

// Keys and characters in the order they were typed, so that a burst typed between two slow frames comes out as
// it would typed slowly. A run of characters goes in at once.
void TextEditor::handleKeyboard(const TypedInput& input)
{
    using Action = void (*)(TextEditor&, bool shift);
    struct Binding
    {
        ImGuiKey key;
        bool ctrl; // only with Ctrl held; the others act with or without it (and come after the Ctrl ones)
        Action act;
    };
    // The lambdas capture nothing, so they convert to plain function pointers. A page moves one
    // line less than fits, which leaves a line of the old view on screen, and at least one.
    static const Binding bindings[] = {
        {ImGuiKey_A, true, [](TextEditor& e, bool) { e.SelectAll(); }},
        {ImGuiKey_C, true, [](TextEditor& e, bool) { e.Copy(); }},
        {ImGuiKey_X, true, [](TextEditor& e, bool) { e.Cut(); }},
        {ImGuiKey_V, true, [](TextEditor& e, bool) { e.Paste(); }},
        {ImGuiKey_LeftArrow, false, [](TextEditor& e, bool shift) { e.MoveLeft(shift); }},
        {ImGuiKey_RightArrow, false, [](TextEditor& e, bool shift) { e.MoveRight(shift); }},
        {ImGuiKey_UpArrow, false, [](TextEditor& e, bool shift) { e.MoveUp(1, shift); }},
        {ImGuiKey_DownArrow, false, [](TextEditor& e, bool shift) { e.MoveDown(1, shift); }},
        {ImGuiKey_PageUp, false, [](TextEditor& e, bool shift) { e.MoveUp(std::max(1, e.visibleLines - 1), shift); }},
        {ImGuiKey_PageDown, false,
         [](TextEditor& e, bool shift) { e.MoveDown(std::max(1, e.visibleLines - 1), shift); }},
        {ImGuiKey_Home, true, [](TextEditor& e, bool shift) { e.MoveTop(shift); }},
        {ImGuiKey_End, true, [](TextEditor& e, bool shift) { e.MoveBottom(shift); }},
        {ImGuiKey_Home, false, [](TextEditor& e, bool shift) { e.MoveHome(shift); }},
        {ImGuiKey_End, false, [](TextEditor& e, bool shift) { e.MoveEnd(shift); }},
        {ImGuiKey_Backspace, false, [](TextEditor& e, bool) { e.Backspace(); }},
        {ImGuiKey_Delete, false, [](TextEditor& e, bool) { e.Delete(); }},
        {ImGuiKey_Enter, false, [](TextEditor& e, bool) { e.InsertText("\n"); }},
        {ImGuiKey_KeyPadEnter, false, [](TextEditor& e, bool) { e.InsertText("\n"); }},
        {ImGuiKey_Tab, false, [](TextEditor& e, bool) { e.InsertText("    "); }},
    };
    std::string typed;
    const auto insertTyped = [&]
    {
        // The buffer is emptied as it is handed over, so the next run starts fresh.
        if (!typed.empty())
            InsertText(std::exchange(typed, std::string()));
    };
    for (const TypedInput::Event& event : input.events)
    {
        if (event.key < 0)
        {
            // Control codes are skipped, since Enter, Tab and Backspace act through their key
            // events, and so are characters typed with Ctrl held.
            if (!event.ctrl && event.codepoint >= 0x20 && event.codepoint != 0x7F)
            {
                // Room for the longest UTF-8 form, four bytes, and the terminator.
                char utf8[5];
                typed += ImTextCharToUtf8(utf8, event.codepoint);
            }
            continue;
        }
        // The first match wins: Ctrl+Home stops at MoveTop, while Home alone passes over that row
        // and reaches MoveHome.
        const auto binding = std::find_if(
            std::begin(bindings), std::end(bindings),
            [&](const Binding& b) { return event.key == ImGui::GetKeyIndex(b.key) && (event.ctrl || !b.ctrl); });
        if (binding == std::end(bindings))
            continue;
        // Pending characters go in before the key acts. Typing a, b, Left, c gives "acb";
        // inserting them later would put them in the wrong place.
        insertTyped();
        binding->act(*this, event.shift);
    }
    insertTyped();
}

void TextEditor::handleMouse(float originX, float originY, float textX, float lineHeight, float charWidth)
{
    const ImGuiIO& io = ImGui::GetIO();
    // A drag that has left the text still counts, so that a selection can be pulled past the edge.
    if (!hovered && !ImGui::IsMouseDragging(ImGuiMouseButton_Left))
        return;
    const bool click = hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
    const bool drag = ImGui::IsWindowFocused() && ImGui::IsMouseDragging(ImGuiMouseButton_Left);
    if (!click && !drag)
        return;
    const int32_t line = int32_t((io.MousePos.y - originY) / lineHeight);
    // Adding a half picks the nearest gap between characters: 2.4 widths gives column 2, 2.6 gives
    // 3.
    const int32_t column = int32_t((io.MousePos.x - originX - textX) / charWidth + 0.5f);
    // A plain click sets the anchor too; the drag that follows keeps it and moves the cursor
    // alone.
    moveTo({line, column}, drag || io.KeyShift);
}

void TextEditor::drawLine(int32_t line, float x, float y, float charWidth) const
{
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const std::string& text = lines[line];
    // Places each run by its byte offset times one width, which relies on a fixed-width font.
    tokenize(text, startsInComment[line],
             [&](size_t begin, size_t end, ImU32 colour) {
                 draw->AddText(ImVec2(x + float(begin) * charWidth, y), colour, text.data() + begin, text.data() + end);
             });
}

void TextEditor::Render()
{
    // Cleared before input is read, so that the edits of this call are what IsTextChanged reports
    // afterwards.
    textChanged = false;
    const float lineHeight = ImGui::GetTextLineHeightWithSpacing();
    const float charWidth = ImGui::CalcTextSize("#").x;
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const int32_t lineCount = int32_t(lines.size());
    const int32_t digits = int32_t(std::to_string(lineCount).size());
    // The number column plus two blank ones: with 120 lines the text starts 5 characters in.
    const float textX = float(digits + 2) * charWidth;
    const float width = textX + float(longestLine + 2) * charWidth;
    const float height = float(lineCount) * lineHeight;

    const ImVec2 windowPos = ImGui::GetWindowPos(), windowSize = ImGui::GetWindowSize();
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    hovered = ImGui::IsWindowHovered() && mouse.x >= windowPos.x && mouse.y >= windowPos.y &&
              mouse.x < windowPos.x + windowSize.x && mouse.y < windowPos.y + windowSize.y;
    // Compared at the end, so that the view follows the cursor when it moved and is otherwise left
    // where the user scrolled it.
    const Coordinates cursorBefore = cursor;
    TypedInput* input = typedInput();
    if (input && ImGui::IsWindowFocused())
    {
        input->reader = ImGui::GetCurrentWindow()->ID;
        handleKeyboard(*input);
    }
    handleMouse(origin.x, origin.y, textX, lineHeight, charWidth);

    // Only the lines between the window's top and bottom edges are laid out.
    visibleLines = std::max(1, int32_t(windowSize.y / lineHeight));
    const int32_t first = std::clamp(int32_t((windowPos.y - origin.y) / lineHeight), 0, lineCount);
    const int32_t last = std::min(lineCount, first + visibleLines + 2);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const Coordinates a = std::min(anchor, cursor), b = std::max(anchor, cursor);
    char number[16];
    for (int32_t line = first; line < last; ++line)
    {
        const float y = origin.y + float(line) * lineHeight;
        const auto marker = errorMarkers.find(line + 1);
        if (marker != errorMarkers.end())
        {
            // Draw order is stacking order: error background, selection, text, then the cursor on
            // top.
            draw->AddRectFilled(ImVec2(origin.x, y), ImVec2(origin.x + std::max(width, windowSize.x), y + lineHeight),
                                kErrorLine);
            if (hovered && mouse.y >= y && mouse.y < y + lineHeight && mouse.x < origin.x + textX)
                ImGui::SetTooltip("%s", marker->second.c_str());
        }
        if (line >= a.line && line <= b.line && HasSelection())
        {
            const float from = line == a.line ? float(a.column) : 0.0f;
            // A line selected past its end is marked one column further, so that an empty line
            // inside the selection still shows.
            const float to = line == b.line ? float(b.column) : float(lines[line].size() + 1);
            draw->AddRectFilled(ImVec2(origin.x + textX + from * charWidth, y),
                                ImVec2(origin.x + textX + to * charWidth, y + lineHeight), kSelection);
        }
        snprintf(number, sizeof(number), "%*d", digits, line + 1);
        draw->AddText(ImVec2(origin.x, y), kLineNumber, number);
        drawLine(line, origin.x + textX, y, charWidth);
        if (line == cursor.line && ImGui::IsWindowFocused())
        {
            const float cx = origin.x + textX + float(cursor.column) * charWidth;
            draw->AddLine(ImVec2(cx, y), ImVec2(cx, y + lineHeight), kCursor);
        }
    }
    // Draw list calls take no layout space; this item gives the window its content size and with
    // it the scroll range.
    ImGui::Dummy(ImVec2(width, height));
    if (cursor != cursorBefore && ImGui::IsWindowFocused())
    {
        // Keep the cursor in view after typing or moving past the edge.
        const float cursorY = float(cursor.line) * lineHeight;
        if (cursorY < ImGui::GetScrollY())
            ImGui::SetScrollY(cursorY);
        else if (cursorY + lineHeight > ImGui::GetScrollY() + windowSize.y)
            ImGui::SetScrollY(cursorY + lineHeight - windowSize.y);
    }
}
