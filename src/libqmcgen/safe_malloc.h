// Allocation that ends the process with status 1 instead of returning null. Release the blocks with free().
#pragma once

#include <cstddef>

void* safe_malloc(std::size_t len);
void* safe_calloc(std::size_t cnt, std::size_t sze);
void* safe_realloc(void* ptr, std::size_t size);
char* safe_strdup(const char* name);
