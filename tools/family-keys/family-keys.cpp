// family-keys TEMPLATE OUTPUT: writes the sensor plug-in's keys file from its template, with the
// families it reads taken from the family table: @READ_FAMILY_CODES@ becomes the codes as a rule
// ("0x10|0x28"), @READ_FAMILY_NAMES@ their words ("0x10 (DS18S20, DS1820) or 0x28 (DS18B20)").
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "OneWireFamilies.h"
#include "OneWireRomText.h"

namespace {

void ReplaceAll(std::string& text, const std::string& name, const std::string& value)
{
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
        text.replace(at, name.size(), value);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: family-keys TEMPLATE OUTPUT\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "family-keys: cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::string keys = text.str();

    std::string codes, names;
    size_t count = 0, read = 0;
    for (const TOneWireFamily& row : OneWireFamilies()) read += row.Readable() ? 1 : 0;
    for (const TOneWireFamily& row : OneWireFamilies()) {
        if (!row.Readable()) continue;
        const std::string code = "0x" + RomByteText(row.Family);
        if (count > 0) {
            codes += "|";
            names += count + 1 == read ? " or " : ", ";
        }
        codes += code;
        names += code + " (" + FamilyModels(row) + ")";
        ++count;
    }
    ReplaceAll(keys, "@READ_FAMILY_CODES@", codes);
    ReplaceAll(keys, "@READ_FAMILY_NAMES@", names);

    std::ofstream out(argv[2]);
    out << keys;
    if (!out) {
        std::fprintf(stderr, "family-keys: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
