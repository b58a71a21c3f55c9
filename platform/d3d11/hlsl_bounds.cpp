/*
 * Measures how large and deep an HLSL text becomes once its macros are expanded, without compiling
 * it. tokenize splits the text into preprocessing tokens. expander walks them, applying #define
 * and #undef in the order the source is read and skipping any other directive's line. Macro bodies
 * are rescanned through a stack of frames rather than by recursion; it recurses only to expand a
 * call's arguments. Output tokens, their bracket nesting, macro depth and all tokens copied along
 * the way are counted against source_bounds, and the first limit passed becomes the returned
 * message; an empty string means none was.
 */
#include "platform/d3d11/hlsl_bounds.h"

#include <cctype>
#include <unordered_map>
#include <vector>

namespace d3d11_gl {
namespace {

// text is a view into the source given to tokenize, which must outlive every token; line is the
// physical line, used in messages.
struct token {
  std::string_view text;
  unsigned line = 0;
  bool line_start = false;  // first token of its (logical) line: where a directive may begin
};

bool is_ident_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool is_ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Preprocessing tokens, close enough to count: comments dropped, continued lines joined.
std::vector<token> tokenize(std::string_view s) {
  std::vector<token> out;
  unsigned line = 1;
  bool line_start = true;
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const char c = s[i];
    if (c == '\n') {
      ++line;
      line_start = true;
      ++i;
      continue;
    }
    // A backslash before a newline (or CR LF) joins the lines: the line count moves on but
    // line_start stays false, so a directive continued this way stays one logical line.
    if (c == '\\' && i + 1 < n && (s[i + 1] == '\n' || (s[i + 1] == '\r' && i + 2 < n && s[i + 2] == '\n'))) {
      i += s[i + 1] == '\n' ? 2 : 3;
      ++line;
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    if (c == '/' && i + 1 < n && s[i + 1] == '/') {
      while (i < n && s[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      i += 2;
      while (i < n && !(s[i] == '*' && i + 1 < n && s[i + 1] == '/')) line += s[i++] == '\n' ? 1 : 0;
      i = i < n ? i + 2 : n;
      continue;
    }
    const std::size_t start = i;
    if (c == '"' || c == '\'') {
      // A literal ends at its closing quote or before an unescaped newline; a backslash skips the
      // character after it.
      for (++i; i < n && s[i] != c && s[i] != '\n'; ++i) {
        if (s[i] == '\\' && i + 1 < n) ++i;
      }
      if (i < n && s[i] == c) ++i;
    } else if (is_ident_start(c)) {
      while (i < n && is_ident_char(s[i])) ++i;
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '.' && i + 1 < n && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      for (++i; i < n; ++i) {
        const char d = s[i];
        // A pp-number takes identifier characters, dots and a sign just after e or E, so 1.5e-3f
        // is one token.
        const bool sign = (d == '+' || d == '-') && (s[i - 1] == 'e' || s[i - 1] == 'E');
        if (!is_ident_char(d) && d != '.' && !sign) break;
      }
    } else if (c == '#' && i + 1 < n && s[i + 1] == '#') {
      i += 2;
    } else {
      // Any other character is a token of its own, so ... becomes three '.' tokens.
      ++i;
    }
    out.push_back({s.substr(start, i - start), line, line_start});
    line_start = false;
  }
  return out;
}

struct macro {
  bool function_like = false;
  bool variadic = false;
  std::vector<std::string_view> params;
  std::vector<token> body;
  int active = 0;  // expansions of it under way: it does not expand inside itself
};

// Where tokens come from: the macro bodies being read (innermost last), then either the
// source (with its directives) or a macro argument being expanded on its own.
struct stream {
  struct frame {
    std::vector<token> tokens;
    std::size_t pos;
    macro* from;
  };
  std::vector<frame> frames;
  const std::vector<token>* list = nullptr;
  std::size_t pos = 0;
  bool source = false;
};

class expander {
 public:
  expander(const std::vector<token>& source, std::string_view file, const source_bounds& bounds)
      : source_(source), file_(file), bounds_(bounds) {}

  std::string run() {
    stream in;
    in.list = &source_;
    in.source = true;
    expand(in, nullptr, 0);
    return error_;
  }

 private:
  void fail(const std::string& what) {
    if (error_.empty()) error_ = "ERROR: " + std::string(file_) + ":" + std::to_string(line_) + ": " + what + "\n";
  }

  // Applies the directive whose '#' is at source_[at]; returns the index after its line.
  std::size_t directive(std::size_t at) {
    std::size_t end = at + 1;
    while (end < source_.size() && !source_[end].line_start) ++end;
    const token* d = &source_[at + 1];
    const std::size_t count = end - at - 1;
    if (count >= 2 && d[0].text == "define" && is_ident_start(d[1].text[0])) {
      macro m;
      std::size_t i = 2;
      // A parameter list only when '(' touches the name.
      if (i < count && d[i].text == "(" && d[i].text.data() == d[1].text.data() + d[1].text.size()) {
        m.function_like = true;
        for (++i; i < count && d[i].text != ")"; ++i) {
          if (d[i].text == ",") continue;
          if (d[i].text == ".") {
            m.variadic = true;
            // The three dots of ... arrive one by one, so __VA_ARGS__ is added once.
            if (m.params.empty() || m.params.back() != "__VA_ARGS__") m.params.push_back("__VA_ARGS__");
            continue;
          }
          m.params.push_back(d[i].text);
        }
        ++i;
      }
      for (; i < count; ++i) m.body.push_back(d[i]);
      // A redefinition replaces the slot in place; unordered_map elements keep their address
      // across insertions, so a frame's macro pointer stays valid.
      macro& slot = macros_[d[1].text];
      m.active = slot.active;  // a macro redefined while it expands stays off until it ends
      slot = std::move(m);
    } else if (count >= 2 && d[0].text == "undef") {
      const auto it = macros_.find(d[1].text);
      // A macro still under expansion is not erased, since a frame points at it.
      if (it != macros_.end() && it->second.active == 0) macros_.erase(it);
    }
    return end;
  }

  bool next(stream& in, token& t) {
    while (!in.frames.empty() && in.frames.back().pos >= in.frames.back().tokens.size()) {
      // A finished body frees its macro to expand again.
      --in.frames.back().from->active;
      in.frames.pop_back();
    }
    if (!in.frames.empty()) {
      t = in.frames.back().tokens[in.frames.back().pos++];
      return true;
    }
    while (in.pos < in.list->size()) {
      // Directives are applied only while reading the source itself, never from a macro body or an
      // argument.
      if (in.source && (*in.list)[in.pos].line_start && (*in.list)[in.pos].text == "#") {
        in.pos = directive(in.pos);
        continue;
      }
      t = (*in.list)[in.pos++];
      // Only source tokens move line_, so errors name the source line being read.
      if (in.source) line_ = t.line;
      return true;
    }
    return false;
  }

  bool next_is_open_paren(const stream& in) const {
    for (auto f = in.frames.rbegin(); f != in.frames.rend(); ++f) {
      // Exhausted frames are looked past, as next would pop them.
      if (f->pos < f->tokens.size()) return f->tokens[f->pos].text == "(";
    }
    return in.pos < in.list->size() && (*in.list)[in.pos].text == "(" && !(in.source && (*in.list)[in.pos].line_start);
  }

  bool count_work(std::size_t n) {
    work_ += n;
    // With bounds_.tokens at 1000, the 4001st copied token fails.
    if (work_ > 4 * bounds_.tokens) fail("macro expansion needs more than " + std::to_string(4 * bounds_.tokens) + " tokens");
    return error_.empty();
  }

  void put(const token& t, std::vector<token>* out) {
    // Tokens gathered for an argument count only as work; they reach the output later through the
    // body.
    if (out) {
      out->push_back(t);
      count_work(1);
      return;
    }
    if (++tokens_ > bounds_.tokens) {
      fail("more than " + std::to_string(bounds_.tokens) + " tokens after macro expansion");
      return;
    }
    const char c = t.text.size() == 1 ? t.text[0] : 0;
    // With nesting at 2, the third '(' of ((( fails. A closing bracket at depth 0 is ignored, so
    // depth_ cannot wrap.
    if (c == '(' || c == '[' || c == '{') {
      if (++depth_ > bounds_.nesting) fail("brackets nested more than " + std::to_string(bounds_.nesting) + " deep");
    } else if ((c == ')' || c == ']' || c == '}') && depth_ > 0) {
      --depth_;
    }
  }

  // The arguments of a call whose '(' is next; false when the text ends first.
  bool arguments(stream& in, const macro& m, std::vector<std::vector<token>>& args) {
    token t;
    next(in, t);  // '('
    args.emplace_back();
    int level = 0;
    while (next(in, t)) {
      if (t.text == "(") ++level;
      // level counts open '(' inside the call, so F((a,b),c) has two arguments, and F() has one
      // empty argument.
      if (t.text == ")" && level-- == 0) return true;
      // Once a variadic call has one argument per parameter, commas stay in the last one: with
      // params a and __VA_ARGS__, F(1,2,3) gives [1] and [2 , 3].
      if (t.text == "," && level == 0 && !(m.variadic && args.size() >= m.params.size())) {
        args.emplace_back();
        continue;
      }
      args.back().push_back(t);
      if (!count_work(1)) return false;
    }
    return false;
  }

  // The body of a call with its parameters replaced: arguments expanded on their own first,
  // except next to # and ## (a stringised argument is one token; a pasted one stays as written).
  bool substitute(const macro& m, const std::vector<std::vector<token>>& args, unsigned depth,
                  std::vector<token>& body) {
    std::vector<std::vector<token>> expanded(args.size());
    std::vector<bool> done(args.size(), false);
    // -1 means not a parameter; -2 means a parameter with no argument, which adds nothing to the
    // body.
    auto param = [&](const token& t) -> int {
      for (std::size_t p = 0; p < m.params.size(); ++p) {
        if (m.params[p] == t.text) return p < args.size() ? static_cast<int>(p) : -2;
      }
      return -1;
    };
    for (std::size_t i = 0; i < m.body.size(); ++i) {
      const token& t = m.body[i];
      if (t.text == "#" && i + 1 < m.body.size() && param(m.body[i + 1]) != -1) {
        // A stringised parameter becomes one token, an empty literal, since only the count matters
        // here.
        body.push_back({"\"\"", t.line, false});
        ++i;
        continue;
      }
      // ## is dropped and its neighbours are kept apart, so the count runs slightly above what a
      // real paste makes.
      if (t.text == "##") continue;
      const int p = param(t);
      if (p == -1) {
        body.push_back(t);
      } else if (p >= 0) {
        const bool pasted = (i > 0 && m.body[i - 1].text == "##") || (i + 1 < m.body.size() && m.body[i + 1].text == "##");
        // Each argument is expanded at most once, in a fresh stream one level deeper, and reused
        // wherever its parameter recurs.
        if (!pasted && !done[p]) {
          stream arg;
          arg.list = &args[p];
          if (!expand(arg, &expanded[p], depth + 1)) return false;
          done[p] = true;
        }
        const std::vector<token>& with = pasted ? args[p] : expanded[p];
        body.insert(body.end(), with.begin(), with.end());
        if (!count_work(with.size())) return false;
      }
    }
    return count_work(body.size());
  }

  bool expand(stream& in, std::vector<token>* out, unsigned depth) {
    if (depth > bounds_.macro_depth) {
      fail("macros nested more than " + std::to_string(bounds_.macro_depth) + " deep");
      return false;
    }
    token t;
    while (error_.empty() && next(in, t)) {
      // Every token holds at least one character, so text[0] exists; only identifiers are looked
      // up.
      const auto it = is_ident_start(t.text[0]) ? macros_.find(t.text) : macros_.end();
      if (it == macros_.end() || it->second.active > 0 || (it->second.function_like && !next_is_open_paren(in))) {
        put(t, out);
        continue;
      }
      macro& m = it->second;
      std::vector<token> body;
      if (m.function_like) {
        std::vector<std::vector<token>> args;
        if (!arguments(in, m, args)) break;  // the compiler reports the unfinished call
        if (!substitute(m, args, depth, body)) break;
      } else {
        body = m.body;
        if (!count_work(body.size())) break;
      }
      // Rescans use frames, not recursion, so frames plus depth bound both kinds of nesting
      // together.
      if (in.frames.size() + depth >= bounds_.macro_depth) {
        fail("macros nested more than " + std::to_string(bounds_.macro_depth) + " deep");
        break;
      }
      ++m.active;
      // Read next by this same loop, so macros inside the body, and calls reaching past its end,
      // expand here.
      in.frames.push_back({std::move(body), 0, &m});
    }
    // Macros left half read are free again for whoever reads on.
    for (auto& f : in.frames) --f.from->active;
    in.frames.clear();
    return error_.empty();
  }

  const std::vector<token>& source_;
  std::string_view file_;
  const source_bounds& bounds_;
  std::unordered_map<std::string_view, macro> macros_;
  std::string error_;
  unsigned line_ = 1;
  // tokens_ counts output tokens, work_ every copied token, and depth_ the output's open brackets.
  std::size_t tokens_ = 0;
  std::size_t work_ = 0;
  unsigned depth_ = 0;
};

}  // namespace

std::string check_source_bounds(std::string_view source, std::string_view file_name, const source_bounds& bounds) {
  // The tokens are views into source, which must stay alive until run returns.
  const std::vector<token> tokens = tokenize(source);
  return expander(tokens, file_name, bounds).run();
}

}  // namespace d3d11_gl
