#include "MqttTopic.h"

#include <string_view>

#include <mosquitto.h>

namespace zulhost {

// The length of the UTF-8 sequence a lead byte starts; 0 for a byte that starts none.
static size_t sequenceLength(unsigned char lead)
{
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

std::string mqttTopicLevel(const std::string& identifier)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string level;
    level.reserve(identifier.size());
    for (size_t i = 0; i < identifier.size();) {
        const auto lead = static_cast<unsigned char>(identifier[i]);
        size_t n = sequenceLength(lead);
        if (n == 0 || i + n > identifier.size()) n = 1;
        const std::string_view sequence(identifier.data() + i, n);
        // libmosquitto judges each character; what it refuses in a topic is escaped, a whole
        // character at once, a byte that is none on its own.
        const bool character = mosquitto_validate_utf8(sequence.data(), int(n)) == MOSQ_ERR_SUCCESS;
        if (character && sequence.find_first_of("%+#/") == std::string_view::npos) {
            level += sequence;
        } else {
            if (!character) n = 1;
            for (size_t k = 0; k < n; ++k) {
                const auto byte = static_cast<unsigned char>(identifier[i + k]);
                level += '%';
                level += hex[byte >> 4];
                level += hex[byte & 0xF];
            }
        }
        i += n;
    }
    return level;
}

std::optional<std::string> mqttTopicProblem(const std::string& text)
{
    if (text.empty()) return "is empty";
    // Room is left for what follows it (the longest escaped identifier, 3 x 255 bytes).
    if (text.size() > 65535 - 1024) return "is longer than " + std::to_string(65535 - 1024) + " bytes";
    if (mosquitto_validate_utf8(text.data(), int(text.size())) != MOSQ_ERR_SUCCESS)
        return "is no valid MQTT text (it is no UTF-8, or holds a control character or a non-character such as "
               "U+FFFF)";
    if (mosquitto_pub_topic_check2(text.data(), text.size()) != MOSQ_ERR_SUCCESS) return "has a wildcard (+ or #)";
    return std::nullopt;
}

} // namespace zulhost
