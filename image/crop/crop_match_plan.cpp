/*
 * Works in two phases: reading and matching run in parallel ahead of time, then each call is
 * settled one at a time. The first phase inspects every new path once, then matches the pairs
 * whose two images are both usable, storing results, kept lines and exceptions per image and per
 * pair. The second phase settles a call's two images in order and then hands over its stored
 * match. Both phases share the two maps, so replays must not overlap a computation.
 */
#include "image/crop/crop_match_plan.h"

#include "core/console.h"
#include "core/thread_pool.h"

namespace vexto::image {

// The order of the tests matters: `fresh` is dereferenced only once an error, a cached set,
// cache-only mode and an unreadable image are ruled out.
const KeypointSet* CropMatchPlan::ready(const Image& image) const {
  if (image.source.error) return nullptr;
  if (image.source.cached) return &*image.source.cached;
  if (options_.use_cache || image.source.unreadable) return nullptr;
  return &*image.source.fresh;
}

// Entries are added only in the sequential loops. std::map never moves its nodes, so the collected
// pointers stay valid while each worker writes to its own entry.
void CropMatchPlan::compute(const std::vector<Call>& calls, unsigned threads) {
  std::vector<Image*> new_images;
  std::vector<const std::string*> new_paths;
  std::vector<std::pair<const Call*, Match*>> new_matches;
  for (const Call& call : calls) {
    for (const std::string* path : {&call.first, &call.second}) {
      // A known path adds nothing, so the calls (a, b) and (a, c) read three images, not four.
      auto [it, added] = images_.try_emplace(*path);
      if (added) {
        new_images.push_back(&it->second);
        new_paths.push_back(&it->first);
      }
    }
  }
  parallel_for(
      new_images.size(),
      [&](size_t i) {
        const double started = wall_clock();
        // The reader's own lines wait, like the loader's, for the image's first call.
        LineCapture capture;
        new_images[i]->source = inspect_image(*new_paths[i], options_);
        // Must follow the assignment of `source`, which would overwrite lines added earlier.
        for (LineCapture::Line& line : capture.take()) new_images[i]->source.decode_lines.print(line.text, line.flush);
        new_images[i]->seconds = wall_clock() - started;
      },
      threads);

  for (const Call& call : calls) {
    const Image& first = images_.at(call.first);
    const Image& second = images_.at(call.second);
    // A pair left out here has no entry, so peek gives nullptr and replay meets the failure while
    // settling.
    if (ready(first) == nullptr || ready(second) == nullptr) continue;
    auto [it, added] = matches_.try_emplace(call);
    if (added) new_matches.emplace_back(&it->first, &it->second);
  }
  parallel_for(
      new_matches.size(),
      [&](size_t i) {
        const Call& call = *new_matches[i].first;
        Match& match = *new_matches[i].second;
        const Image& first = images_.at(call.first);
        const Image& second = images_.at(call.second);
        try {
          // The start is moved back by both reading times: 0.3 s and 0.2 s put it 0.5 s before
          // now.
          match.result = match_keypoint_sets(*ready(first), *ready(second),
                                             wall_clock() - first.seconds - second.seconds, match.lines);
        } catch (...) {
          match.error = std::current_exception();
        }
      },
      threads);
}

const CropMatchResult* CropMatchPlan::peek(const Call& call) const {
  auto it = matches_.find(call);
  if (it == matches_.end() || it->second.error) return nullptr;
  return &it->second.result;
}

CropMatchResult CropMatchPlan::replay(const Call& call, LineSink& sink) {
  if (!images_.count(call.first) || !images_.count(call.second)) compute({call}, 1);
  const double started = wall_clock();
  CropMatchResult failed;
  const KeypointSet* sets[2];
  const std::string* paths[2] = {&call.first, &call.second};
  for (int k = 0; k < 2; ++k) {
    Image& image = images_.at(*paths[k]);
    if (image.cache_written) {
      // The one-by-one run reads back, silently, the cache an earlier call wrote.
      sets[k] = &*image.source.fresh;
      continue;
    }
    sets[k] = settle_image(image.source, *paths[k], k + 1, options_, sink, failed, &image.cache_written);
    if (sets[k] == nullptr) return failed;
  }
  auto it = matches_.find(call);
  // Both images may be known from other calls without this pair having been computed; it is then
  // matched now and not stored.
  if (it == matches_.end()) return match_keypoint_sets(*sets[0], *sets[1], started, sink);
  // Lines come before the rethrow, so those printed ahead of an error still reach the caller.
  it->second.lines.replay(sink);
  if (it->second.error) std::rethrow_exception(it->second.error);
  return it->second.result;
}

}  // namespace vexto::image
