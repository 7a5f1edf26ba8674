#pragma once
// ds::display: the host's picture in a guest's window. It keeps the whole frame (which
// decode_image_packet rebuilds stripe by stripe), puts the stripes that changed on screen, draws
// the other participants' pointers over it and paints it one to one (centred, or scrolled when
// larger) or scaled down.
// The frame bitmap holds the clean picture, the back buffer the picture with the pointers.
#include "engine/display/display_model.hpp"
#include "engine/display/mouse_drawer.hpp"
#include "engine/display_interface.hpp"
#include "windows/display/mouse_painter.hpp"
#include "windows/display/waiting_notice.hpp"
#include "windows/gdi.hpp"
#include "windows/window.hpp"

#include <memory>
#include <optional>

namespace ds {

class display : public display_interfaces {
public:
    // the guest's display waits hidden behind its notice; the player's shows the recording at once
    enum class role { guest, player };
    // Paints into `parent` (the guest window's content window), which must outlive it. A guest's
    // display waits hidden behind the notice `notices` makes (without one, hidden alone) until it
    // may draw; the notice's cancel closes the parent window.
    explicit display(window* parent, waiting_notice_factory notices = {});
    display(window* parent, role r);
    ~display() override;
    display(const display&) = delete;
    display& operator=(const display&) = delete;

    picture_frame& picture() override { return model_.frame(); }
    void show_stripes(const std::vector<changed_stripe>& stripes) override;
    void set_image_metrics(std::uint32_t width, std::uint32_t height, std::uint32_t parts) override;
    void insert_mouse(const user_mouse& m) override;
    void update_mice(const std::vector<ps::mouse_entry>& mice) override;
    void erase_mouse(std::uint32_t user_id) override;
    bool update_window(bool force) override;
    point to_image_point(point screen) override;
    picture_spot locate(point screen) override;
    void start_drawing() override;

    void enable_scrollphase(bool on) override;
    void scroll(std::int32_t dx, std::int32_t dy) override;
    void set_draw_mode(std::uint32_t mode) override;
    window* get_window() override { return parent_; }

    // for tests and the player's items
    const display_model& model() const { return model_; }
    const mouse_drawer& pointers() const { return *drawer_; }
    bool drawing() const { return drawing_; }
    bool waiting_notice_shown() const { return notice_ != nullptr; }
    // the player's: a timeshift removes every pointer; a seek applies its items unseen
    void clear_mice() { drawer_->clear(); }
    void clear_drawing() { drawing_ = false; }

private:
    message_result on_paint();
    message_result on_size();
    // puts a changed stripe of the frame on screen, with the pointers over it
    void show_stripe(const rect& stripe);
    void add_dirty(const rect& image_rect);
    void invalidate_whole();
    void fit_window();
    // lets go of the bitmaps: the contexts hold their first ones again
    void release_bitmaps();
    // selects new bitmaps of the picture's size into the contexts, both black
    void take_bitmaps(std::shared_ptr<bitmap> frame, std::shared_ptr<bitmap> back, std::uint32_t width,
                      std::uint32_t height);
    void refresh_client();

    const wchar_t* name() const { return player_ ? L"player_display" : L"display"; }
    void fit_player_window(const window_fit& fit);
    void move_to_fit(const window_fit& fit);

    window* parent_;
    bool player_;
    display_model model_;
    bool drawing_ = false;
    bool maximise_when_drawing_ = false; // the first picture is larger than the screen
    brush black_{RGB(0, 0, 0)};
    device_context frame_dc_;
    device_context back_dc_;
    std::shared_ptr<bitmap> frame_bitmap_, back_bitmap_;
    // hold the bitmaps in the contexts; restored before the bitmaps go
    std::optional<selected_object> frame_selection_, back_selection_;
    std::unique_ptr<gdi_mouse_painter> painter_;
    std::unique_ptr<mouse_drawer> drawer_;
    std::unique_ptr<waiting_notice> notice_;
};

} // namespace ds
