#pragma once
// DirectDraw on Windows Vista and 7: holding a DirectDraw object with the desktop's cooperative
// level switches desktop composition off while the screen is shared, which makes the capture
// cheap and the layered windows capturable. Process-wide; GUI thread only.
namespace ds {

class direct_draw {
public:
    static direct_draw& instance();
    // true when the object is held; any failure leaves it released
    bool enable();
    // "STOP DD" three times, then the object goes and composition returns
    void release();
    bool enabled() const { return object_ != nullptr; }
    // the step that failed in the last enable ("" when it worked)
    const char* last_failure() const { return failure_; }

private:
    direct_draw() = default;
    void* object_ = nullptr; // IDirectDraw7
    const char* failure_ = "";
};

} // namespace ds
