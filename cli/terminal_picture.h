#pragma once

#include <string>

namespace corvane::cli {

// The picture (PNG or JPEG bytes) as character art for a terminal, drawn
// with libchafa at most `columns` wide and `rows` high, with the escape
// sequences of a 256-colour terminal. Empty when the picture cannot be
// decoded; error then says why.
std::string DrawPicture(const std::string& bytes, int columns, int rows, std::string& error);

}  // namespace corvane::cli
