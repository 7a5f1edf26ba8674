#pragma once

namespace ds {

// What the client steps once per main-loop turn.
class processable {
public:
    virtual void process() = 0;
    virtual ~processable() = default;
};

} // namespace ds
