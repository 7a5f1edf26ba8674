#pragma once
// ds::processable: one step of work per main-loop turn, for what the client holds.

namespace ds {

// What the client steps once per main-loop turn.
class processable {
public:
    virtual void process() = 0;
    virtual ~processable() = default;
};

} // namespace ds
