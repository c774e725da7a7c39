// The instance tree as parent links: the one walk of the host over it, with one bound, so that a
// stored tree with a loop in it hangs neither the kernel, the command line nor the window.
// A value type built from a snapshot (the kernel's live instances or the store's rows); it holds
// no lock and no instance.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace zulhost {

class InstanceTree {
public:
    // No walk takes more steps than there are instance IDs.
    static constexpr int kMaxDepth = 65536;

    struct Link {
        uint16_t id = 0;
        uint16_t parent = 0; // 0: none
    };

    InstanceTree() = default;
    explicit InstanceTree(const std::vector<Link>& links);
    template <class Range, class Id, class Parent>
    static InstanceTree of(const Range& items, Id id, Parent parent)
    {
        std::vector<Link> links;
        for (const auto& i : items) links.push_back({id(i), parent(i)});
        return InstanceTree(links);
    }

    bool contains(uint16_t id) const { return parent_.count(id) != 0; }
    // The parent of `id` when that parent is in the tree; 0 otherwise.
    uint16_t parentOf(uint16_t id) const;

    // Whether `id` is `start` or one of its ancestors (walking up from `start`): connecting `id`
    // below `start` would close a loop.
    bool hangsBelow(uint16_t start, uint16_t id) const;
    // Steps from `id` up to its root (0 for a root), bounded.
    int depth(uint16_t id) const;
    // The top of `id`'s tree: walking up until an instance without a parent in the tree, or until
    // the walk meets itself.
    uint16_t root(uint16_t id) const;
    // `root` and everything linked below it, each once, parents before children; the members of
    // a loop reach each other.
    std::vector<uint16_t> below(uint16_t root) const;
    // Whether `id` shows below its parent: it has one in the tree and is not part of a loop.
    bool attached(uint16_t id) const;
    // Every instance once in display order: each root (ID order) followed by what hangs below it,
    // then each member of a loop, which no root reaches, with what hangs below it.
    std::vector<uint16_t> displayOrder() const;
    // The IDs sorted by depth (shallow first), ID order within one depth.
    std::vector<uint16_t> parentsFirst() const;

private:
    std::map<uint16_t, uint16_t> parent_;            // id -> stored parent
    std::multimap<uint16_t, uint16_t> linked_;       // every child by its parent, loops included
    std::multimap<uint16_t, uint16_t> children_;     // children not in a loop, by parent
};

} // namespace zulhost
