// image_corpus_compare: for each image file, whether FreeImage decodes it, alone in a process of
// its own (image_corpus_freeimage, beside this program), and whether we load it as the media
// source and the viewer do (FiBitmap: our checks, then the decoder process). A file FreeImage
// decodes and we refuse is a valid file refused, unless it is past our picture-size limit.
//
//   image_corpus_compare [--decoder PROGRAM] [--list FILE]... [PATH]...
//
// --decoder: the decoder program of another build (its readers are what is compared), in place of
// the one beside this program.
// One line a file on stdout, tab-separated: path, FreeImage's type ("unknown" when it names none),
// bytes, FreeImage's result ("<width>x<height>x<bpp>", or why not), ours ("<width>x<height>" or
// "refused"), our message, milliseconds FreeImage took, milliseconds we took, then the processor
// milliseconds (user and system, to the microsecond) FreeImage's process used, "-" when not known,
// then the processor milliseconds our decoder used and its budget for the file ("-" when not known).
// Columns are only ever added at the end: readers take them by position.
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fi_bitmap.h"
#include "image_corpus_freeimage.h"
#include "platform/process/helper_limits.h"
#include "platform/process/helper_process.h"
#include "platform/process/record_socket.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSocketFd = 3;

struct FreeImageResult {
  std::string type = "unknown";
  std::string result;
  std::optional<std::chrono::microseconds> cpu;
};

long long ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A text field of the line: tabs and line ends would split it.
std::string field(std::string s) {
  std::replace_if(s.begin(), s.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
  return s;
}

// One record of the program, or empty once its clock (and a margin for its start) has run out or
// it has ended without one.
bool receive(const platform::HelperProcess& process, Clock::time_point deadline, std::string* text) {
  pollfd ready{process.socket(), POLLIN, 0};
  int polled;
  do {
    const long long left = std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    polled = ::poll(&ready, 1, static_cast<int>(left));
  } while (polled < 0 && errno == EINTR);
  if (polled <= 0) return false;
  char record[vorn::corpus::kFreeImageRecordBytes];
  const ssize_t n = platform::ReceiveRecord(process.socket(), record, sizeof record, nullptr, 0);
  if (n <= 0) return false;
  text->assign(record, static_cast<size_t>(n));
  return true;
}

FreeImageResult freeimage_decode(const std::string& program, const std::string& path) {
  std::string why;
  platform::HelperProcess process =
      platform::HelperProcess::Start(program, {program, path}, platform::HelperEnvironment(), kSocketFd, &why);
  if (!process) return {"unknown", "not started: " + why};
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(static_cast<long long>(vorn::corpus::kFreeImageSeconds * 1000) + 5000);
  FreeImageResult r;
  if (receive(process, deadline, &r.type) && receive(process, deadline, &r.result)) {
    // Reaped here whichever way it ends, so that its processor time is known.
    if (!process.wait_until(Clock::now() + std::chrono::seconds(5))) process.end();
    r.cpu = process.ending().cpu;
    return r;
  }
  const bool late = Clock::now() >= deadline;
  const std::string ending = process.end().text();
  r.cpu = process.ending().cpu;
  r.result = late ? "stopped after " + platform::SecondsText(vorn::corpus::kFreeImageSeconds) + " s"
                  : "FreeImage's process " + ending;
  return r;
}

std::string milliseconds_text(const std::optional<std::chrono::microseconds>& t) {
  if (!t) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(t->count()) / 1000);
  return text;
}

void compare(const std::string& program, const std::string& path) {
  struct stat st {};
  const long long bytes = ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
  Clock::time_point start = Clock::now();
  const FreeImageResult theirs = freeimage_decode(program, path);
  const long long their_ms = ms_since(start);

  start = Clock::now();
  FiBitmap bitmap;
  std::string ours = "refused";
  if (bitmap.load(path.c_str(), true) == 0)
    ours = std::to_string(bitmap.width()) + "x" + std::to_string(bitmap.height());
  const long long our_ms = ms_since(start);
  const auto ms_of = [](double seconds) {
    return seconds > 0 ? std::optional<std::chrono::microseconds>(static_cast<long long>(seconds * 1e6)) : std::nullopt;
  };
  std::printf("%s\t%s\t%lld\t%s\t%s\t%s\t%lld\t%lld\t%s\t%s\t%s\n", field(path).c_str(), field(theirs.type).c_str(),
              bytes, field(theirs.result).c_str(), ours.c_str(), field(bitmap.error()).c_str(), their_ms, our_ms,
              milliseconds_text(theirs.cpu).c_str(), milliseconds_text(ms_of(bitmap.cpu_seconds())).c_str(),
              milliseconds_text(ms_of(bitmap.budget_seconds())).c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--decoder" && i + 1 < argc) {
      vorn::decoder::SetProgramForTests(argv[++i]);
    } else if (arg == "--list" && i + 1 < argc) {
      std::ifstream list(argv[++i]);
      if (!list) {
        std::fprintf(stderr, "image_corpus_compare: cannot read %s\n", argv[i]);
        return 2;
      }
      for (std::string line; std::getline(list, line);)
        if (!line.empty()) paths.push_back(line);
    } else if (arg.rfind("--", 0) == 0) {
      std::fprintf(stderr, "usage: image_corpus_compare [--decoder PROGRAM] [--list FILE]... [PATH]...\n");
      return 2;
    } else {
      paths.push_back(arg);
    }
  }
  const std::string program = platform::FindHelperProgram(vorn::corpus::kFreeImageProgram);
  if (program.empty()) {
    std::fprintf(stderr, "image_corpus_compare: %s is not beside this program\n", vorn::corpus::kFreeImageProgram);
    return 2;
  }
  for (const std::string& path : paths) compare(program, path);
  return 0;
}
