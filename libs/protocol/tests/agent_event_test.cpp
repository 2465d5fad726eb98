#include "quillmere/protocol/agent_event.h"

#include <gtest/gtest.h>

#include "quillmere/text/json.h"

namespace quillmere::protocol {
namespace {

TEST(AgentEvent, TextDeltaIsTaggedAndKeepsItsTextByteForByte) {
  const AgentEvent event = TextDelta{"Caf\u00e9 \u201cdone\u201d\n"};
  EXPECT_STREQ(event_type(event), "text_delta");
  EXPECT_EQ(text::dump_compact(to_json(event)), "{\"type\":\"text_delta\",\"text\":\"Caf\u00e9 \u201cdone\u201d\\n\"}");
}

}  // namespace
}  // namespace quillmere::protocol
