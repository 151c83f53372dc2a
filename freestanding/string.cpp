// The standard string functions.

#include <cstdint>
#include <cstring>

extern "C" {

size_t strnlen(const char* text, size_t limit) {
  size_t length = 0;
  while (length < limit && text[length] != '\0') ++length;
  return length;
}

size_t strlen(const char* text) {
  return strnlen(text, SIZE_MAX);
}

int strncmp(const char* left, const char* right, size_t limit) {
  for (; limit > 0; --limit, ++left, ++right) {
    if (*left != *right) return static_cast<uint8_t>(*left) - static_cast<uint8_t>(*right);
    if (*left == '\0') break;
  }
  return 0;
}

int strcmp(const char* left, const char* right) {
  return strncmp(left, right, SIZE_MAX);
}

char* strchr(const char* text, int character) {
  for (; *text != static_cast<char>(character); ++text) {
    if (*text == '\0') return nullptr;
  }
  return const_cast<char*>(text);
}

char* strrchr(const char* text, int character) {
  const char* last = nullptr;
  do {
    if (*text == static_cast<char>(character)) last = text;
  } while (*text++ != '\0');
  return const_cast<char*>(last);
}

char* strstr(const char* text, const char* wanted) {
  const size_t length = strlen(wanted);
  for (; strncmp(text, wanted, length) != 0; ++text) {
    if (*text == '\0') return nullptr;
  }
  return const_cast<char*>(text);
}
}
