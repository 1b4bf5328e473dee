// The segmenter against python3-jieba itself, word for word and flag for flag.
#include "segment/segmenter.h"

#include <gtest/gtest.h>
#include <pybind11/embed.h>
#include <pybind11/stl.h>

#include <thread>

#include "core/unicode.h"

namespace py = pybind11;

namespace vexto::segment {
namespace {

// Runs each text of a Python-built corpus through the C++ cuts and through jieba in an embedded
// interpreter, and expects equal lists in UTF-8. The suite hooks create the interpreter, modules
// and corpus once for all the tests, which only read them. A further test compares concurrent cuts
// with serial ones, without Python.
class SegmenterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    interpreter_ = new py::scoped_interpreter();
    // Goes first on the path so that fixtures_segment is found there before any other module of
    // that name.
    py::module_::import("sys").attr("path").attr("insert")(0, VEXTO_TESTS_DIR);
    py::module_ jieba = py::module_::import("jieba");
    jieba.attr("setLogLevel")(60);
    jieba_ = new py::module_(jieba);
    posseg_ = new py::module_(py::module_::import("jieba.posseg"));
    corpus_ = new py::list(py::module_::import("fixtures_segment").attr("segment_corpus")());
  }
  static void TearDownTestSuite() {
    // The Python objects go before the interpreter, as dropping their references needs it alive.
    delete corpus_;
    delete posseg_;
    delete jieba_;
    delete interpreter_;
  }

  static py::scoped_interpreter* interpreter_;
  static py::module_* jieba_;
  static py::module_* posseg_;
  static py::list* corpus_;
};

py::scoped_interpreter* SegmenterTest::interpreter_ = nullptr;
py::module_* SegmenterTest::jieba_ = nullptr;
py::module_* SegmenterTest::posseg_ = nullptr;
py::list* SegmenterTest::corpus_ = nullptr;

std::vector<std::string> utf8_words(const std::vector<std::u32string>& words) {
  std::vector<std::string> out;
  for (const auto& w : words) out.push_back(u32_to_utf8(w));
  return out;
}

TEST_F(SegmenterTest, CutEqualsJieba) {
  for (py::handle text : *corpus_) {
    std::vector<std::string> expected;
    for (py::handle w : jieba_->attr("lcut")(text)) expected.push_back(to_utf8(w));
    EXPECT_EQ(utf8_words(cut(to_u32(text))), expected) << "text: " << to_utf8(text);
  }
}

TEST_F(SegmenterTest, TaggedCutEqualsPosseg) {
  for (py::handle text : *corpus_) {
    std::vector<std::pair<std::string, std::string>> expected, actual;
    for (py::handle p : posseg_->attr("lcut")(text)) {
      expected.emplace_back(to_utf8(p.attr("word")), p.attr("flag").cast<std::string>());
    }
    for (const TaggedWord& w : tagged_cut(to_u32(text))) actual.emplace_back(u32_to_utf8(w.word), w.flag);
    EXPECT_EQ(actual, expected) << "text: " << to_utf8(text);
  }
}

// Cuts every text on four threads at once, each starting elsewhere in the
// list (each thread keeps its own scratch), and counts the results that
// differ from a serial run.
template <typename Cut>
std::vector<int> mismatches_on_threads(const std::vector<std::u32string>& texts, Cut cut_text) {
  // The serial pass also loads the tables, so the threads contend over cutting, not over the first
  // load.
  std::vector<decltype(cut_text(texts[0]))> serial;
  for (const auto& t : texts) serial.push_back(cut_text(t));
  // Held until return, after the joins: nothing in between may touch a Python object.
  py::gil_scoped_release release;
  std::vector<std::thread> threads;
  // Sized before the threads start and never resized; each thread writes only its own element, so
  // no lock is needed.
  std::vector<int> mismatches(4, 0);
  for (int k = 0; k < 4; ++k) {
    threads.emplace_back([&, k] {
      for (size_t i = 0; i < texts.size(); ++i) {
        // With 10 texts, thread 3 starts at 21 % 10 = 1 and wraps round to 0 last. An empty list
        // never reaches the modulo.
        size_t j = (i + static_cast<size_t>(k) * 7) % texts.size();
        mismatches[k] += cut_text(texts[j]) != serial[j];
      }
    });
  }
  for (auto& t : threads) t.join();
  return mismatches;
}

TEST_F(SegmenterTest, ThreadsAgree) {
  std::vector<std::u32string> texts;
  // Converted while the GIL is still held, since the threads run without it.
  for (py::handle text : *corpus_) texts.push_back(to_u32(text));
  EXPECT_EQ(mismatches_on_threads(texts, [](const std::u32string& t) { return cut(t); }), std::vector<int>(4, 0));
  EXPECT_EQ(mismatches_on_threads(texts, [](const std::u32string& t) { return tagged_cut(t); }), std::vector<int>(4, 0));
}

}  // namespace
}  // namespace vexto::segment
