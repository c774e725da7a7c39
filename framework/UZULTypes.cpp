#include "UZULTypes.h"

#include <cstdlib>
#include <cstring>
#include <string>

void AssignText(char*& field, const char* source)
{
    // A source inside the field's own buffer (a part of the text kept) would not survive the
    // resize: copy it out first.
    std::string kept;
    if (field && source && source >= field && source <= field + std::strlen(field)) {
        kept = source;
        source = kept.c_str();
    }
    const size_t n = source ? std::strlen(source) : 0;
    if (field) {
        void* resized = std::realloc(field, n + 1);
        if (!resized) return; // the field keeps its old buffer
        field = static_cast<char*>(resized);
    } else {
        field = static_cast<char*>(std::calloc(n + 1, 1));
        if (!field) return;
    }
    if (n) std::memcpy(field, source, n);
    field[n] = '\0';
}
