// The one rule for what becomes an MQTT topic: an identifier becomes one topic level by an escape
// that keeps distinct identifiers on distinct topics, and a text set as a topic prefix is checked
// by the rules libmosquitto publishes by. [any thread]
#pragma once

#include <optional>
#include <string>

namespace zulhost {

// The identifier as one topic level. Letters, digits and every character libmosquitto takes in a
// topic stay as they are ("Demo.Living_Room-1", "Küche.Temp"); each byte of '%', '+', '#', '/',
// of a character it refuses (a control character, a non-character such as U+FFFF or U+FDD0) and
// of a byte that is no UTF-8 becomes %XX (upper-case hex): "a+b" -> "a%2Bb", "a#b" -> "a%23b".
std::string mqttTopicLevel(const std::string& identifier);

// Why `text` cannot be (the start of) a topic published to, as a clause ("is empty", "has a
// wildcard (+ or #)"); none when it can.
std::optional<std::string> mqttTopicProblem(const std::string& text);

} // namespace zulhost
