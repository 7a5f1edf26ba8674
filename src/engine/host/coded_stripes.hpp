#pragma once
// The host's stripes on their way through PPMd. Each grab step's stripe is copied and compressed
// on the stripe workers while the grabber goes on with the next one; the steps come back in the
// order they were grabbed, so the collector sees what coding them in turn would have given it.
#include "engine/grab_result.hpp"
#include "engine/stripe_workers.hpp"
#include "foundation/raw_vector.hpp"

#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <vector>

namespace ds::hm {

class coded_stripes {
public:
    struct step {
        grab_result grab;
        zbk::raw_vector<unsigned char> compressed; // empty for a part without change
        std::exception_ptr failure;                 // what the coding threw
    };

    coded_stripes() = default;
    coded_stripes(const coded_stripes&) = delete;
    coded_stripes& operator=(const coded_stripes&) = delete;
    ~coded_stripes() { clear(); }

    // one grab step with its coded bytes; a part without change is ready at once
    void push(const grab_result& g);
    // the oldest step once its coding is done (with `wait`, once it is); null if none is queued or it is still running
    step* front(bool wait);
    void pop();
    // drops every queued step, waiting for those being coded
    void clear();
    bool empty() const { return queue_.empty(); }

private:
    struct entry {
        step s;
        zbk::raw_vector<unsigned char> input;
        std::shared_ptr<stripe_workers::job> job;
    };
    void recycle(std::unique_ptr<entry> e);

    std::deque<std::unique_ptr<entry>> queue_;
    std::vector<std::unique_ptr<entry>> spare_; // their buffers keep their room for the next sweep
};

} // namespace ds::hm
