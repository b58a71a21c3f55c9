// The address expressions typed into the texture-description dialog: hexadecimal, octal and
// decimal numbers, + - * / and parentheses, evaluated in wrapping signed 64-bit arithmetic.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Division by zero, or the most negative value divided by -1.
class ExpressionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ExprToken {
  const char* text;
  int32_t kind;  // 0 bracket or bottom marker, 1 + , 2 -, 3 *, 4 /, 5 number, 6 computed value
  int64_t priority;
  int64_t value;  // operators: operand count (1 marks ")", 0 "(" and the marker)
};

enum : int32_t {
  expr_bracket = 0,
  expr_add = 1,
  expr_subtract = 2,
  expr_multiply = 3,
  expr_divide = 4,
  expr_number = 5,
  expr_computed = 6,
};

// The operator records, "#" (bottom marker of the operator stack) first.
extern const ExprToken operator_table[7];

// The entry whose text equals token (without regard to case), or null.
const ExprToken* find_operator(std::string_view token);

// Value of a number or computed record; -1 for any other record. A number's value is stored
// in the record when it is converted.
int64_t operand_value(ExprToken& record);

// Cuts text into tokens, left to right; characters that start no token are skipped.
std::vector<std::string> tokenize_expression(std::string_view text);

// The value of text, or -1 when it is malformed (no value, an operator short of operands, a
// "(" left open). Echoes each token on its own line to the standard output.
// Throws ExpressionError for a division that has no 64-bit result.
int64_t evaluate_expression(std::string_view text);
