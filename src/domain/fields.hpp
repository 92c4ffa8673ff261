// The rules every stored record applies to the texts people type: names and e-mail addresses
// are trimmed and may not be blank, no text holds control characters, and each text has a
// length limit (counted in characters, as the MySQL schema's varchar columns count them).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessarine::domain {

// Record limits, in characters.
inline constexpr size_t kUserNameMax = 100;
inline constexpr size_t kUserEmailMax = 100;
inline constexpr size_t kRecordNameMax = 100;         // team and workbook names
inline constexpr size_t kRecordDescriptionMax = 250;  // team and workbook descriptions

// `text` without the white space at either end, with white space as the browser's
// String.prototype.trim knows it (ASCII blanks and line ends, no-break space, the Unicode
// space separators, U+2028/U+2029, U+FEFF), so that the server and the client agree.
std::string_view TrimSpace(std::string_view text);

// The number of characters (Unicode code points) of UTF-8 text; bytes that do not start a
// character are not counted.
size_t CharCount(std::string_view text);

// True when `text` holds a C0 control (U+0000-U+001F), DEL, or a C1 control (U+0080-U+009F).
bool HasControlChar(std::string_view text);

// A record's name as it is stored: trimmed. Throws core::ApiError with InvalidInput(field)
// when it is longer than `max`. An empty result is returned as is: the caller refuses it
// with its own message.
std::string TrimmedText(std::string_view text, size_t max, std::string_view field);

// An account's name or e-mail address as it is stored: TrimmedText, and also refused with
// InvalidInput(field) when it holds a control character.
std::string CleanName(std::string_view text, size_t max, std::string_view field);

// Throws core::ApiError with InvalidInput(field) when `text` is longer than `max`.
void CheckLength(std::string_view text, size_t max, std::string_view field);

}  // namespace tessarine::domain
