#include "UZULTypes.h"

#include <cstdlib>
#include <cstring>

void AssignText(char*& field, const char* source)
{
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
