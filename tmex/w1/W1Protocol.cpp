#include "w1/W1Protocol.h"

#include <charconv>
#include <cstring>

namespace tmex::w1 {

namespace {

void put16(std::vector<uint8_t>& out, uint16_t v)
{
    uint8_t b[2];
    std::memcpy(b, &v, 2);
    out.insert(out.end(), b, b + 2);
}

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    out.insert(out.end(), b, b + 4);
}

uint16_t get16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

uint32_t get32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

std::vector<uint8_t> messageBody(const Message& message)
{
    if (!message.hasCommands)
        return message.data;
    std::vector<uint8_t> body;
    for (const Command& c : message.commands) {
        body.push_back(c.code);
        body.push_back(0);
        put16(body, static_cast<uint16_t>(c.data.size()));
        body.insert(body.end(), c.data.begin(), c.data.end());
    }
    return body;
}

// Commands follow the header of master and slave messages (requests and answers alike);
// ListMasters and the events carry plain data.
bool carriesCommands(uint8_t type)
{
    return type == MasterCommand || type == SlaveCommand;
}

} // namespace

uint32_t Message::masterId() const
{
    return get32(id.data());
}

void Message::setMasterId(uint32_t masterId)
{
    id.fill(0);
    std::memcpy(id.data(), &masterId, 4);
}

std::vector<uint32_t> Message::masterIds() const
{
    std::vector<uint32_t> ids;
    for (size_t i = 0; i + 4 <= data.size(); i += 4)
        ids.push_back(get32(data.data() + i));
    return ids;
}

Message masterCommand(uint32_t masterId, std::vector<Command> commands)
{
    Message m;
    m.type = MasterCommand;
    m.setMasterId(masterId);
    m.commands = std::move(commands);
    return m;
}

Message listMastersRequest()
{
    Message m;
    m.type = ListMasters;
    m.hasCommands = false;
    return m;
}

std::vector<uint8_t> encode(const Packet& packet, uint32_t portId)
{
    return encode(std::span(&packet, 1), portId);
}

std::vector<uint8_t> encode(std::span<const Packet> packets, uint32_t portId)
{
    std::vector<uint8_t> out(NetlinkHeaderSize);
    for (const Packet& packet : packets) {
        std::vector<uint8_t> payload;
        for (const Message& m : packet.messages) {
            std::vector<uint8_t> body = messageBody(m);
            payload.push_back(m.type);
            payload.push_back(m.status);
            put16(payload, static_cast<uint16_t>(body.size()));
            payload.insert(payload.end(), m.id.begin(), m.id.end());
            payload.insert(payload.end(), body.begin(), body.end());
        }
        put32(out, packet.index);
        put32(out, packet.value);
        put32(out, packet.seq);
        put32(out, packet.ack);
        put16(out, static_cast<uint16_t>(payload.size()));
        put16(out, packet.flags);
        out.insert(out.end(), payload.begin(), payload.end());
    }
    std::vector<uint8_t> header;
    put32(header, static_cast<uint32_t>(out.size()));
    put16(header, NetlinkDone);
    put16(header, 0);
    put32(header, packets.empty() ? 0 : packets.front().seq);
    put32(header, portId);
    std::copy(header.begin(), header.end(), out.begin());
    // Netlink pads every message to 4 bytes.
    while (out.size() % 4)
        out.push_back(0);
    return out;
}

std::vector<std::vector<uint8_t>> encodeAnswers(std::span<const Packet> answers, bool bundle)
{
    std::vector<std::vector<uint8_t>> out;
    if (!bundle) {
        for (const Packet& a : answers)
            out.push_back(encode(a));
        return out;
    }
    // As the kernel bundles: answers back to back until the next would overflow the message.
    size_t first = 0;
    size_t length = 0;
    for (size_t i = 0; i < answers.size(); ++i) {
        size_t size = encode(answers[i]).size() - NetlinkHeaderSize;
        if (i > first && length + size > MaxBundleSize) {
            out.push_back(encode(answers.subspan(first, i - first)));
            first = i;
            length = 0;
        }
        length += size;
    }
    if (first < answers.size())
        out.push_back(encode(answers.subspan(first)));
    return out;
}

std::optional<std::vector<Packet>> decode(std::span<const uint8_t> datagram, std::string& error)
{
    std::vector<Packet> packets;
    size_t at = 0;
    while (at + NetlinkHeaderSize <= datagram.size()) {
        uint32_t nlLength = get32(&datagram[at]);
        if (nlLength < NetlinkHeaderSize || at + nlLength > datagram.size()) {
            error = "netlink message of " + std::to_string(nlLength) + " bytes in a datagram of "
                    + std::to_string(datagram.size() - at);
            return std::nullopt;
        }
        size_t end = at + nlLength;
        size_t p = at + NetlinkHeaderSize;
        // One or more cn_msg, back to back.
        while (p + ConnectorHeaderSize <= end) {
            Packet packet;
            packet.index = get32(&datagram[p]);
            packet.value = get32(&datagram[p + 4]);
            packet.seq = get32(&datagram[p + 8]);
            packet.ack = get32(&datagram[p + 12]);
            uint16_t length = get16(&datagram[p + 16]);
            packet.flags = get16(&datagram[p + 18]);
            p += ConnectorHeaderSize;
            if (p + length > end) {
                error = "connector message says " + std::to_string(length) + " bytes, "
                        + std::to_string(end - p) + " follow";
                return std::nullopt;
            }
            size_t mEnd = p + length;
            while (p < mEnd) {
                if (p + MessageHeaderSize > mEnd) {
                    error = "w1 message header cut short";
                    return std::nullopt;
                }
                Message m;
                m.type = datagram[p];
                m.status = datagram[p + 1];
                uint16_t mLength = get16(&datagram[p + 2]);
                std::memcpy(m.id.data(), &datagram[p + 4], 8);
                p += MessageHeaderSize;
                if (p + mLength > mEnd) {
                    error = "w1 message says " + std::to_string(mLength) + " bytes, "
                            + std::to_string(mEnd - p) + " follow";
                    return std::nullopt;
                }
                size_t cEnd = p + mLength;
                m.hasCommands = carriesCommands(m.type);
                if (!m.hasCommands) {
                    m.data.assign(datagram.begin() + p, datagram.begin() + cEnd);
                    p = cEnd;
                }
                while (p < cEnd) {
                    if (p + CommandHeaderSize > cEnd) {
                        error = "w1 command header cut short";
                        return std::nullopt;
                    }
                    Command c;
                    c.code = datagram[p];
                    uint16_t cLength = get16(&datagram[p + 2]);
                    p += CommandHeaderSize;
                    if (p + cLength > cEnd) {
                        error = "w1 command says " + std::to_string(cLength) + " bytes, "
                                + std::to_string(cEnd - p) + " follow";
                        return std::nullopt;
                    }
                    c.data.assign(datagram.begin() + p, datagram.begin() + p + cLength);
                    p += cLength;
                    m.commands.push_back(std::move(c));
                }
                packet.messages.push_back(std::move(m));
            }
            packets.push_back(std::move(packet));
        }
        at += (nlLength + 3) & ~size_t(3);
    }
    return packets;
}

std::string masterName(uint32_t id)
{
    return "w1_bus_master" + std::to_string(id);
}

std::optional<uint32_t> parseMasterName(std::string_view name)
{
    constexpr std::string_view prefix = "w1_bus_master";
    if (!name.starts_with(prefix))
        return std::nullopt;
    name.remove_prefix(prefix.size());
    uint32_t id = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), id);
    if (name.empty() || ec != std::errc() || end != name.data() + name.size() || id == 0)
        return std::nullopt;
    return id;
}

} // namespace tmex::w1
