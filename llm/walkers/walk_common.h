// What the walkers share: the clear marker, the streamed piece of an answer
// line, the answer clean-up and the walkers' error handling.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/lazy_sequence.h"

namespace vexto::llm {

// Put in front of every relayed piece: the consumer clears what it shows.
inline constexpr std::string_view kClearMarker = "\t{#clear#}\t";

// The piece (message.content) of an answer line; nullopt for a line that is
// not JSON, lacks it or whose piece is not text (the walkers drop those).
std::optional<std::string> piece_of_line(pybind11::handle line);

// A chunk's raw answer cleaned into plain text or a JSON list: thinking,
// fences, a leading "json", a wrapping object around a factor list; a lone
// object becomes a one-element list.
std::string clean_walk_answer(std::string answer);

// text[start:stop] with the host's slice rules (negative ends count from
// the end, out-of-range ends are clamped).
std::u32string py_slice(const std::u32string& text, long long start, long long stop);

// The text walker's two stream guards, kept up to date piece by piece so
// that each piece costs its own length only; their verdicts are those of
// searching the whole chunk answer after every piece.
class StreamGuards {
 public:
  void reset();
  // A run of 50 or more ASCII letters or backslashes now stands in the
  // answer (`piece` was just appended to it).
  bool garbled(std::string_view piece);
  // Split at ",", the answer's second-, third- and fourth-last items are
  // equal; `piece_start` is where the piece just appended begins.
  bool repeating(const std::string& answer, size_t piece_start);

 private:
  size_t run_ = 0;
  size_t commas_ = 0;
  size_t recent_[4] = {0, 0, 0, 0};  // the last four comma offsets, by count modulo 4
};

// The frame of a walker: a lazy sequence whose errors end it with a report,
// and whose items are either relayed pieces or other items. An error the
// host throws in at a relayed piece is met by the piece's own handler (the
// walk reads on); at any other item it ends the walk with the report.
// Interrupts and exits pass through. Closing closes the open stream.
class Walk : public LazySequence {
 public:
  std::optional<pybind11::object> next() final;
  std::optional<pybind11::object> thrown(pybind11::error_already_set& error) final;
  void close() override;

 protected:
  // The next item; std::nullopt at the end. Not called once the walk ended.
  virtual std::optional<pybind11::object> step() = 0;
  // The consumer took the relayed piece (it asked for the next item).
  virtual void piece_taken() {}
  // The report of a failure that ends the walk.
  virtual void report(const std::string& error_text);

  // The item for a relayed piece: the clear marker and the piece.
  pybind11::object relay(const std::string& piece);

  // Draws the open stream's next line: its piece, a line to drop, or the
  // end of the stream (which is then released).
  enum class Line { kPiece, kDropped, kEnd };
  Line read_line(std::string& piece);

  std::unique_ptr<LazySequence> stream_;  // the open streaming call

 private:
  std::optional<pybind11::object> advance();

  bool done_ = false;
  bool at_relay_ = false;
};

}  // namespace vexto::llm
