/*
 * Checks the address-expression evaluator against tables of texts and their values, then its
 * throws, very long inputs, tokenization and operator lookup. Each evaluation runs inside a
 * capture of the standard output, because evaluate_expression writes every token there; the
 * captured text is thrown away except where the echo itself is under test. Many expected values
 * follow from the tokenizer's alternative order rather than from ordinary arithmetic: numbers with
 * no operator between them leave the last one as the result.
 */
#include "viewer/dialog/expression.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

struct ExprCase {
  const char* text;
  int64_t result;
};

// Lets gtest show a failing case by its expression text, in quotes.
void PrintTo(const ExprCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class Evaluate : public ::testing::TestWithParam<ExprCase> {};

TEST_P(Evaluate, Table) {
  ::testing::internal::CaptureStdout();
  const int64_t got = evaluate_expression(GetParam().text);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(got, GetParam().result);
}

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// "10-5" gives -5 because "-5" is one token, so 10 and -5 stand with no operator and the last is
// returned. "0X1F" gives 1 because only a lowercase x starts a hex token, which leaves "0" and
// "1". "09" gives 0 because a leading 0 is read as octal and the 9 stops it. "0x100-0x10" splits
// into "0x100", "-0" and "10". Decimal text clamps to 32 bits; hex text does not.
INSTANTIATE_TEST_SUITE_P(
    Rules, Evaluate,
    ::testing::Values(ExprCase{"0x1000+0x20", 4128}, ExprCase{"0x1000 + 0x20", 4128}, ExprCase{"2 + 3 * 4", 14},
                      ExprCase{"(2 + 3) * 4", 20}, ExprCase{"1 - 2 * 3 + 4", -1}, ExprCase{"8 / 2 / 2", 2},
                      ExprCase{"10-5", -5}, ExprCase{"10 - 5", 5}, ExprCase{"0755", 493}, ExprCase{"0x1F", 31},
                      ExprCase{"0X1F", 1}, ExprCase{"7 / -2", -3}, ExprCase{"(1 + 2", -1}, ExprCase{"1 + 2)", 3},
                      ExprCase{"abc", -1}, ExprCase{"12abc", 12}, ExprCase{"4294967296", 2147483647},
                      ExprCase{"-4294967296", -2147483648LL}, ExprCase{"0x100000000", 4294967296LL},
                      ExprCase{"0789", 89}, ExprCase{"09", 0}, ExprCase{"10 20", 20}, ExprCase{"+", -1},
                      ExprCase{"5 +", -1}, ExprCase{"()", -1}, ExprCase{"", -1},
                      ExprCase{"0x100-0x10", 10}, ExprCase{"2 * (3 + 4) - 1", 13}, ExprCase{"((7))", 7},
                      ExprCase{"0x7ffffffffffffffe / 2", 0x3fffffffffffffffLL}));

// Arithmetic wraps without undefined behaviour.
INSTANTIATE_TEST_SUITE_P(
    Wrapping, Evaluate,
    ::testing::Values(ExprCase{"0x7fffffffffffffff + 1", kMin}, ExprCase{"0x8000000000000000 - 1", kMax},
                      ExprCase{"0x8000000000000000 * -1", kMin}, ExprCase{"0x100000000 * 0x100000000", 0},
                      ExprCase{"0x8000000000000000 / 2", kMin / 2},
                      // More than 16 hexadecimal digits keep the low 64 bits.
                      ExprCase{"0x123456789abcdef012", 0x3456789abcdef012LL},
                      ExprCase{"0x8000000000000000 / -2", 0x4000000000000000LL}));

TEST(EvaluateFaults, DivisionWithoutResultThrows) {
  ::testing::internal::CaptureStdout();
  EXPECT_THROW(evaluate_expression("1 / 0"), ExpressionError);
  EXPECT_THROW(evaluate_expression("5 / (3 - 3)"), ExpressionError);
  // The most negative value divided by -1 has no 64-bit quotient.
  EXPECT_THROW(evaluate_expression("0x8000000000000000 / -1"), ExpressionError);
  ::testing::internal::GetCapturedStdout();
}

TEST(EvaluateFaults, VeryLongNumbersDoNotCrash) {
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(evaluate_expression(std::string(1'000'000, '9')), 2147483647);
  EXPECT_EQ(evaluate_expression("-" + std::string(1'000'000, '9')), -2147483648LL);
  // A million f digits shift through 64 bits and leave every bit set, which reads as -1.
  EXPECT_EQ(evaluate_expression("0x" + std::string(1'000'000, 'f')), -1);
  EXPECT_EQ(evaluate_expression("0" + std::string(1'000'000, '7')), -1);  // low 64 bits all set
  // 200,001 tokens. Each + moves the + before it to the output at equal priority, so neither stack
  // grows past a few entries and nothing recurses.
  std::string many;
  for (int i = 0; i < 100'000; ++i) many += "1+";
  many += "1";
  EXPECT_EQ(evaluate_expression(many), 100'001);
  // Every "(" stays open, so the result is the malformed -1.
  EXPECT_EQ(evaluate_expression(std::string(100'000, '(') + "1"), -1);
  ::testing::internal::GetCapturedStdout();
}

TEST(Tokens, FollowTheAlternativeOrder) {
  using ::testing::ElementsAre;
  EXPECT_THAT(tokenize_expression("0X1F"), ElementsAre("0", "1"));
  EXPECT_THAT(tokenize_expression("10-5"), ElementsAre("10", "-5"));
  EXPECT_THAT(tokenize_expression("10 - 5"), ElementsAre("10", "-", "5"));
  EXPECT_THAT(tokenize_expression("0x100-0x10"), ElementsAre("0x100", "-0", "10"));
  EXPECT_THAT(tokenize_expression("0789"), ElementsAre("07", "89"));
  EXPECT_THAT(tokenize_expression("0x"), ElementsAre("0"));
  EXPECT_THAT(tokenize_expression("a+b*(c)"), ElementsAre("+", "*", "(", ")"));
}

TEST(Tokens, EachIsEchoedOnItsOwnLine) {
  ::testing::internal::CaptureStdout();
  evaluate_expression("0x10 + 2");
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Only the start is compared, because more lines can follow the tokens, such as the ones the
  // operator records write when they are released.
  EXPECT_EQ(out.rfind("0x10\n+\n2\n", 0), 0u) << out;
}

TEST(Operators, FoundWithoutRegardToCase) {
  ASSERT_NE(find_operator("*"), nullptr);
  EXPECT_EQ(find_operator("*")->priority, 11);
  EXPECT_EQ(find_operator(")")->value, 1);
  EXPECT_EQ(find_operator("#"), &operator_table[0]);
  EXPECT_EQ(find_operator("12"), nullptr);
  // A copy is needed because operand_value takes a non-const record and the table is const. A
  // bracket is neither a number nor a computed value.
  ExprToken bracket = operator_table[5];
  EXPECT_EQ(operand_value(bracket), -1);
}

}  // namespace
