/*
 * Checks that a stream body yields the same text lines however it is split into pushes. The helper
 * feeds a body piece by piece through one framer, then calls finish() for a last line that has no
 * line feed. The tests compare its output with a written list, or with the lines from the uncut
 * body. The check for the end marker works on a single line and needs no framer.
 */
#include "ai/stream/sse_line_framer.hpp"

#include <gtest/gtest.h>

#include <random>

namespace quorvel::ai {
namespace {

// The cuts are offsets from the start of the body and must not decrease. Cuts {3, 5} on 8 bytes
// push bytes 0-2, 3-4 and 5-7; a repeated cut pushes an empty piece.
std::vector<std::string> frame(std::string_view body, const std::vector<std::size_t>& cuts) {
  SseLineFramer framer;
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    for (std::string& line : framer.push(body.substr(from, cut - from))) lines.push_back(std::move(line));
    from = cut;
  }
  for (std::string& line : framer.push(body.substr(from))) lines.push_back(std::move(line));
  for (std::string& line : framer.finish()) lines.push_back(std::move(line));
  return lines;
}

constexpr std::string_view kBody =
    ": comment\r\n"
    "data: {\"text\":\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"}\r\n"
    "\r\n"
    "event: x\n"
    "  data: {\"n\":2}  \n"
    "\xFF bad \xE2\x82 cut\n"
    "data: [DONE]\n"
    "data: tail without feed ";

TEST(SseLineFramer, CutsLinesTrimsAndReplacesBadBytes) {
  // Replacement goes by byte here: the lone FF gives one U+FFFD, and the cut-off pair E2 82 gives
  // two. The empty line stays in the result, because a blank line ends an event in this format.
  EXPECT_EQ(frame(kBody, {}), (std::vector<std::string>{
                                  ": comment",
                                  "data: {\"text\":\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"}",
                                  "",
                                  "event: x",
                                  "data: {\"n\":2}",
                                  "\xEF\xBF\xBD bad \xEF\xBF\xBD\xEF\xBF\xBD cut",
                                  "data: [DONE]",
                                  "data: tail without feed",
                              }));
}

TEST(SseLineFramer, GivesTheSameLinesWhereverTheBodyIsCut) {
  const std::vector<std::string> whole = frame(kBody, {});
  // Cuts at 0 and at the full size make one push empty, which must not add a line. Those between
  // also fall inside a CRLF pair and inside multi-byte characters.
  for (std::size_t cut = 0; cut <= kBody.size(); ++cut) EXPECT_EQ(frame(kBody, {cut}), whole) << cut;
  std::vector<std::size_t> every;
  for (std::size_t cut = 1; cut < kBody.size(); ++cut) every.push_back(cut);
  EXPECT_EQ(frame(kBody, every), whole);
}

TEST(SseLineFramer, RandomBytesInRandomChunksNeverChangeTheLines) {
  std::mt19937 random(20261216);
  for (int round = 0; round < 300; ++round) {
    std::string body(random() % 200, '\0');
    // A bit more than a quarter of the bytes are line feeds, so lines are short and many cuts land
    // close to a line end.
    for (char& c : body) c = static_cast<char>(random() % 4 == 0 ? '\n' : random() % 256);
    std::vector<std::size_t> cuts;
    for (std::size_t at = 0; at < body.size(); at += 1 + random() % 7) cuts.push_back(at);
    EXPECT_EQ(frame(body, cuts), frame(body, {}));
  }
}

TEST(IsSseDoneLine, EndsTheStreamOnlyOnTheExactMarker) {
  for (const auto& [line, done] : std::initializer_list<std::pair<std::string_view, bool>>{
           {"data: [DONE]", true}, {"data:[DONE]", true}, {"  data:   [DONE]  ", true},
           {"data: [DONE] x", false}, {"data: [done]", false}, {"[DONE]", false}, {"event: [DONE]", false}}) {
    EXPECT_EQ(is_sse_done_line(line), done) << line;
  }
}

}  // namespace
}  // namespace quorvel::ai
