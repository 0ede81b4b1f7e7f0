// Test helper: a viewer's reader of the frame section (KivoSrc's pin role) in its own process, driven
// one command a line on stdin. Each copy is answered as DescribeFrame tells it ("black", "frame <n>",
// "torn: ...") or as the read ended ("noaccess", "nonewdata", "unfinished", "noview").
//   read   one read
//   hold   one read whose copy takes half the frame, answers "in", waits for the next line on stdin
//          (a slow copy, as long as the test wants it), then copies the rest and answers
//   die [step]  reads until it ends the process (exit code 3) at the step (StepDeath.h), by default
//          "copy": halfway through a copy, holding the section's lock; answers only when it read on
//          for ten seconds, or up to a copy, without coming to the step
//   quit
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "KVSection.h"
#include "StepDeath.h"
#include "TestSupport.h"

using namespace kivo;

namespace {

constexpr int kW = 320, kH = 240;

std::string Outcome(TReadResult r, const std::vector<BYTE>& copy) {
  switch (r) {
    case TReadResult::Copied: return test::DescribeFrame(copy.data(), kW, kH);
    case TReadResult::NoAccess: return "noaccess";
    case TReadResult::NoNewData: return "nonewdata";
    case TReadResult::Unfinished: return "unfinished";
    case TReadResult::NoView: break;
  }
  return "noview";
}

}  // namespace

int main() {
  TFrameSectionReader reader(MakeOfferedVideoInfo());
  const std::size_t frame = test::FrameBytes(kW, kH);
  const std::size_t half = frame / 2;
  test::ServeCommands([&](const std::string& cmd, std::istream& in, std::ostream& out) {
    std::vector<BYTE> copy(frame);
    auto copyHalf = [&](const BYTE* pixels, std::size_t bytes) {
      if (bytes < frame) std::abort();
      std::memcpy(copy.data(), pixels, half);
    };
    auto copyRest = [&](const BYTE* pixels) { std::memcpy(copy.data() + half, pixels + half, frame - half); };
    if (cmd == "read") {
      out << Outcome(reader.Read([&](const BYTE* pixels, std::size_t bytes) {
                       copyHalf(pixels, bytes);
                       copyRest(pixels);
                     }),
                     copy);
    } else if (cmd == "hold") {
      const TReadResult r = reader.Read([&](const BYTE* pixels, std::size_t bytes) {
        copyHalf(pixels, bytes);
        std::cout << "in" << std::endl;
        std::string goOn;
        std::getline(std::cin, goOn);
        copyRest(pixels);
      });
      out << Outcome(r, copy);
    } else if (cmd == "die") {
      std::string step;
      in >> step;
      test::TDieAtStep dieAt(step.empty() ? "copy" : step);
      const double deadline = test::NowMs() + 10000;
      TReadResult r = TReadResult::NoView;
      while (r != TReadResult::Copied && test::NowMs() < deadline) {
        r = reader.Read([&](const BYTE* pixels, std::size_t bytes) {
          copyHalf(pixels, bytes);
          test::DieIfAtStep("copy");
          copyRest(pixels);
        });
      }
      out << "alive: " << Outcome(r, copy);
    } else {
      return false;
    }
    return true;
  });
  return 0;
}
