#include "InstanceTree.h"

#include <algorithm>
#include <set>

namespace zulhost {

InstanceTree::InstanceTree(const std::vector<Link>& links)
{
    for (const Link& l : links) parent_[l.id] = l.parent;
    for (const auto& [id, parent] : parent_) {
        if (!parentOf(id)) continue;
        linked_.emplace(parent, id);
        if (attached(id)) children_.emplace(parent, id);
    }
}

uint16_t InstanceTree::parentOf(uint16_t id) const
{
    auto it = parent_.find(id);
    if (it == parent_.end() || it->second == id || !parent_.count(it->second)) return 0;
    return it->second;
}

bool InstanceTree::hangsBelow(uint16_t start, uint16_t id) const
{
    int steps = 0;
    for (uint16_t a = start; a && steps < kMaxDepth; ++steps) {
        if (a == id) return true;
        auto it = parent_.find(a);
        a = it == parent_.end() ? 0 : it->second;
    }
    return false;
}

int InstanceTree::depth(uint16_t id) const
{
    int d = 0;
    for (uint16_t p = parentOf(id); p && d < kMaxDepth; p = parentOf(p)) ++d;
    return d;
}

uint16_t InstanceTree::root(uint16_t id) const
{
    std::set<uint16_t> seen{id};
    uint16_t top = id;
    for (uint16_t p = parentOf(top); p && seen.insert(p).second; p = parentOf(top)) top = p;
    return top;
}

bool InstanceTree::attached(uint16_t id) const
{
    const uint16_t p = parentOf(id);
    return p && !hangsBelow(p, id);
}

std::vector<uint16_t> InstanceTree::below(uint16_t top) const
{
    std::vector<uint16_t> out{top};
    std::set<uint16_t> seen{top};
    for (size_t k = 0; k < out.size(); ++k) {
        auto range = linked_.equal_range(out[k]);
        for (auto c = range.first; c != range.second; ++c)
            if (seen.insert(c->second).second) out.push_back(c->second);
    }
    return out;
}

std::vector<uint16_t> InstanceTree::displayOrder() const
{
    std::vector<uint16_t> out;
    std::set<uint16_t> shown;
    // Depth first, so that each instance is followed by what hangs below it.
    auto show = [&](auto& self, uint16_t id, int level) -> void {
        if (level > kMaxDepth || !shown.insert(id).second) return;
        out.push_back(id);
        auto range = children_.equal_range(id);
        for (auto c = range.first; c != range.second; ++c) self(self, c->second, level + 1);
    };
    for (const auto& [id, parent] : parent_)
        if (!parentOf(id)) show(show, id, 0);
    for (const auto& [id, parent] : parent_) show(show, id, 0);
    return out;
}

std::vector<uint16_t> InstanceTree::parentsFirst() const
{
    std::vector<std::pair<int, uint16_t>> order;
    for (const auto& [id, parent] : parent_) order.emplace_back(depth(id), id);
    std::stable_sort(order.begin(), order.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::vector<uint16_t> out;
    for (auto& [d, id] : order) out.push_back(id);
    return out;
}

} // namespace zulhost
