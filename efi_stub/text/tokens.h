// Takes a command line apart: into tokens, and an option's value into comma-separated items.
#pragma once

char* skip_white_space(char* text);

// Cuts the token at `args` into its parameter and value, in place, and returns the start of the
// next one. The value is null if the token has no "=" after its first byte. Double quotes keep
// white space inside a token; those around the whole token or the whole value are removed.
char* next_argument(char* args, char*& param_out, char*& value_out);

// Moves `text` past `prefix`, if it begins with it.
bool take_prefix(const char*& text, const char* prefix);

inline bool at_item_end(const char* text) {
  return *text == ',' || *text == '\0';
}

// Whether the first item of `list` is exactly `item`.
bool first_item_is(const char* list, const char* item);

// The list without its first item.
const char* skip_item(const char* list);

bool list_has_item(const char* list, const char* item);
