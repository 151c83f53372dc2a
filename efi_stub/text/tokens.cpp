#include "efi_stub/text/tokens.h"

#include <cstring>

#include "efi_stub/text/character_class.h"

char* skip_white_space(char* text) {
  while (is_white_space(*text)) ++text;
  return text;
}

char* next_argument(char* args, char*& param_out, char*& value_out) {
  const bool leading_quote = *args == '"';
  char* const start = leading_quote ? args + 1 : args;

  bool in_quote = leading_quote;
  char* separator = nullptr;
  char* end = start;
  for (; *end != '\0' && (in_quote || !is_white_space(*end)); ++end) {
    if (*end == '=' && separator == nullptr && end != start) separator = end;
    if (*end == '"') in_quote = !in_quote;
  }

  param_out = start;
  value_out = nullptr;
  bool drop_closing_quote = leading_quote;
  if (separator != nullptr) {
    *separator = '\0';
    value_out = separator + 1;
    if (*value_out == '"') {
      ++value_out;
      drop_closing_quote = true;
    }
  }
  if (drop_closing_quote && end != start && end[-1] == '"') end[-1] = '\0';

  if (*end != '\0') *end++ = '\0';
  return skip_white_space(end);
}

bool take_prefix(const char*& text, const char* prefix) {
  const size_t length = strlen(prefix);
  if (strncmp(text, prefix, length) != 0) return false;
  text += length;
  return true;
}

bool first_item_is(const char* list, const char* item) {
  return take_prefix(list, item) && at_item_end(list);
}

const char* skip_item(const char* list) {
  while (!at_item_end(list)) ++list;
  return *list == ',' ? list + 1 : list;
}

bool list_has_item(const char* list, const char* item) {
  for (; *list != '\0'; list = skip_item(list)) {
    if (first_item_is(list, item)) return true;
  }
  return false;
}
