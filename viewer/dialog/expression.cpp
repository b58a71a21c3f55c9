#include "viewer/dialog/expression.h"

#include <strings.h>

#include <cstdio>
#include <deque>
#include <limits>
#include <memory>

const ExprToken operator_table[7] = {
    {"#", expr_bracket, 0, 0},   {"+", expr_add, 10, 2},      {"-", expr_subtract, 10, 2},
    {"*", expr_multiply, 11, 2}, {"/", expr_divide, 11, 2},   {"(", expr_bracket, 15, 0},
    {")", expr_bracket, 15, 1},
};

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_octal(char c) { return c >= '0' && c <= '7'; }
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the token starting at text[i], 0 if none starts there. The alternatives are tried
// in this order: 0x<hex>, 0<octal>, -?<decimal>, then the single-character operators.
// Written by hand: a backtracking regex engine recurses per character and a long number would
// exhaust the stack.
size_t token_at(std::string_view text, size_t i) {
  const size_t n = text.size();
  auto run = [&](size_t from, auto pred) {
    size_t j = from;
    while (j < n && pred(text[j])) ++j;
    return j - from;
  };
  const char c = text[i];
  if (c == '0' && i + 2 < n && text[i + 1] == 'x' && hex_digit(text[i + 2]) >= 0)
    return 2 + run(i + 2, [](char ch) { return hex_digit(ch) >= 0; });
  if (c == '0' && i + 1 < n && is_octal(text[i + 1])) return 1 + run(i + 1, is_octal);
  if (c == '-' && i + 1 < n && is_digit(text[i + 1])) return 1 + run(i + 1, is_digit);
  if (is_digit(c)) return run(i, is_digit);
  switch (c) {
    case '+': case '-': case '*': case '/': case '(': case ')':
      return 1;
    default:
      return 0;
  }
}

// Wrapping arithmetic: the sum, difference or product keeps its low 64 bits.
int64_t wrap(uint64_t v) { return static_cast<int64_t>(v); }

int64_t apply(int32_t kind, int64_t left, int64_t right) {
  const auto l = static_cast<uint64_t>(left);
  const auto r = static_cast<uint64_t>(right);
  switch (kind) {
    case expr_add:
      return wrap(l + r);
    case expr_subtract:
      return wrap(l - r);
    case expr_multiply:
      return wrap(l * r);
    default:
      if (right == 0) throw ExpressionError("division by zero");
      if (left == std::numeric_limits<int64_t>::min() && right == -1)
        throw ExpressionError("quotient does not fit in 64 bits");
      return left / right;
  }
}

// Decimal text as atoi reads it: sign, digits, clamped to the 32-bit range.
int64_t decimal_value(const char* s) {
  bool negative = false;
  if (*s == '-' || *s == '+') negative = *s++ == '-';
  int64_t v = 0;
  constexpr int64_t cap = int64_t{1} << 31;
  for (; is_digit(*s); ++s) {
    if (v < cap) v = v * 10 + (*s - '0');
  }
  if (negative) return v > cap ? -cap : -v;
  return v > cap - 1 ? cap - 1 : v;
}

using Record = std::shared_ptr<ExprToken>;

// The constant operator records go on the stacks through references that free nothing; the
// line marks the end of each such reference, as the debug build of the evaluator always has.
Record operator_record(const ExprToken* op) {
  return Record(const_cast<ExprToken*>(op), [](ExprToken*) { std::fputs("ddd\n", stdout); });
}

bool is_arithmetic(const ExprToken& t) { return t.kind >= expr_add && t.kind <= expr_divide; }

}  // namespace

const ExprToken* find_operator(std::string_view token) {
  for (const ExprToken& op : operator_table) {
    const size_t len = std::char_traits<char>::length(op.text);
    if (len == token.size() && ::strncasecmp(op.text, token.data(), len) == 0) return &op;
  }
  return nullptr;
}

int64_t operand_value(ExprToken& record) {
  if (record.kind == expr_computed) return record.value;
  if (record.kind != expr_number) return -1;
  const char* s = record.text;
  const size_t len = std::char_traits<char>::length(s);
  uint64_t v = 0;
  if (len > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    // Longer than 16 digits keeps the low 64 bits.
    for (const char* p = s + 2; hex_digit(*p) >= 0; ++p) v = (v << 4) | static_cast<uint64_t>(hex_digit(*p));
    record.value = wrap(v);
  } else if (len > 1 && s[0] == '0') {
    for (const char* p = s + 1; is_octal(*p); ++p) v = (v << 3) | static_cast<uint64_t>(*p - '0');
    record.value = wrap(v);
  } else {
    record.value = decimal_value(s);
  }
  return record.value;
}

std::vector<std::string> tokenize_expression(std::string_view text) {
  std::vector<std::string> tokens;
  size_t i = 0;
  while (i < text.size()) {
    const size_t len = token_at(text, i);
    if (len == 0) {
      ++i;
      continue;
    }
    tokens.emplace_back(text.substr(i, len));
    i += len;
  }
  return tokens;
}

int64_t evaluate_expression(std::string_view text) {
  const std::vector<std::string> tokens = tokenize_expression(text);
  for (const std::string& t : tokens) {
    std::fwrite(t.data(), 1, t.size(), stdout);
    std::fputc('\n', stdout);
  }

  // Shunting yard into postfix order.
  std::deque<Record> output;
  std::vector<Record> stack{operator_record(&operator_table[0])};
  for (const std::string& t : tokens) {
    const ExprToken* op = find_operator(t);
    if (op == nullptr) {
      output.push_back(std::make_shared<ExprToken>(ExprToken{t.c_str(), expr_number, 0, 0}));
    } else if (op->kind == expr_bracket && op->value == 1) {  // ")"
      while (stack.size() > 1) {
        Record top = std::move(stack.back());
        stack.pop_back();
        if (top->kind == expr_bracket) break;  // "(" is dropped; an unmatched ")" empties the stack
        output.push_back(std::move(top));
      }
    } else {
      while (is_arithmetic(*stack.back()) && stack.back()->priority >= op->priority) {
        output.push_back(std::move(stack.back()));
        stack.pop_back();
      }
      stack.push_back(operator_record(op));
    }
  }
  while (stack.size() > 1) {
    if (stack.back()->kind == expr_bracket) return -1;  // a "(" left open
    output.push_back(std::move(stack.back()));
    stack.pop_back();
  }

  // Evaluation on a value stack.
  std::vector<Record> values;
  for (Record& r : output) {
    if (r->kind == expr_number) {
      values.push_back(r);
      continue;
    }
    if (values.size() < 2) return -1;
    const int64_t right = operand_value(*values.back());
    values.pop_back();
    ExprToken& left = *values.back();
    const int64_t result = apply(r->kind, operand_value(left), right);
    left.kind = expr_computed;
    left.value = result;
  }
  if (values.empty()) return -1;
  return operand_value(*values.back());
}
