// Extracts the two 64 x 64 GGX LTC fitting tables from three.js's RectAreaLightUniformsLib.js into a
// C++ source defining ltcTable1 and ltcTable2.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
constexpr size_t kValues = 64 * 64 * 4;

bool readArray(const std::string& text, const std::string& name, std::vector<double>& values)
{
    const size_t start = text.find(name + " = [");
    if (start == std::string::npos)
        return false;
    const size_t end = text.find(']', start);
    if (end == std::string::npos)
        return false;
    std::string body = text.substr(start + name.size() + 4, end - start - name.size() - 4);
    // The file writes negative numbers as "- 4.5e-07".
    std::string compact;
    for (char c : body)
        if (!isspace(static_cast<unsigned char>(c)))
            compact += c;
    std::stringstream items(compact);
    for (std::string item; std::getline(items, item, ',');)
    {
        char* stop = nullptr;
        const double v = strtod(item.c_str(), &stop);
        if (item.empty() || *stop != '\0')
            return false;
        values.push_back(v);
    }
    return values.size() == kValues;
}

void writeArray(std::ostream& out, const char* name, const std::vector<double>& values)
{
    out << "const float " << name << "[" << kValues << "] = {\n";
    char number[32];
    for (size_t i = 0; i < values.size(); ++i)
    {
        snprintf(number, sizeof(number), "%.8ef,", values[i]);
        out << number << ((i % 8 == 7) ? "\n" : " ");
    }
    out << "};\n";
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        fprintf(stderr, "usage: ltc_tables <RectAreaLightUniformsLib.js> <output.cpp>\n");
        return 1;
    }
    std::ifstream in(argv[1]);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<double> first, second;
    if (!readArray(text.str(), "LTC_MAT_1", first) || !readArray(text.str(), "LTC_MAT_2", second))
    {
        fprintf(stderr, "ltc_tables: %s does not hold two tables of %zu values\n", argv[1], kValues);
        return 1;
    }
    std::ofstream out(argv[2]);
    out << "// Generated from three.js's LTC tables; do not edit.\n#include \"shaders/ltc_tables.h\"\n\n";
    writeArray(out, "ltcTable1", first);
    writeArray(out, "ltcTable2", second);
    return out.good() ? 0 : 1;
}
