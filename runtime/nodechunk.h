/*
 * A block of a container's nodes: the header, then cap nodes, of which the
 * first `used` have been handed out. Containers whose nodes must never move
 * (so that entry pointers stay valid) take their nodes from a chain of
 * these and keep freed nodes on a list of their own.
 *
 * Used by: runtime/ (hash tables, dictionaries). Not exported.
 */
#ifndef KIVO_RUNTIME_NODECHUNK_H
#define KIVO_RUNTIME_NODECHUNK_H

#include <cstdint>

namespace kivo {

template <typename Node>
struct NodeChunk {
    NodeChunk *next;
    uint32_t cap;
    uint32_t used;
    Node *nodes() {
        static_assert(sizeof(NodeChunk) % alignof(Node) == 0, "nodes follow the chunk header aligned");
        return reinterpret_cast<Node *>(this + 1);
    }
};

} // namespace kivo

#endif
