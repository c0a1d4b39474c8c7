/*
 * Flattens a cue row to bare text by joining its spans.
 */
#include "caption_files/cue.h"

namespace tamrix {

std::string plain_text(const CueLine& line) {
  std::string text;
  for (const TextSpan& span : line.spans) text += span.text;
  return text;
}

}  // namespace tamrix
