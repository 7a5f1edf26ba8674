// The program's artwork: every bitmap, icon and cursor the windows load by resource id, drawn
// here from flat shapes and gradients (no text, nothing taken from elsewhere), and the resource
// script that the Windows builds compile.
//
//   artwork OUTPUT_FOLDER    writes OUTPUT_FOLDER/<id>.bmp (24 bits), 210.ico, 211.ico, 138.cur,
//                            200.ani and OUTPUT_FOLDER/artwork.rc naming them all
//
// Conventions the windows rely on:
// - a button set is a mask and four state images of one size; the mask is black on the button
//   and white elsewhere (drawn with SRCAND), a state image is black outside the mask (SRCPAINT);
// - overlays on the dialog background use RGB(247, 124, 239) where they are transparent;
// - list images are 14 x 14.
// A new bitmap is one more entry in the table of main(): an id, a size and a painter.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

struct rgb {
    int r, g, b;
};

constexpr rgb black{0, 0, 0};
constexpr rgb white{255, 255, 255};
constexpr rgb key{247, 124, 239}; // transparent in overlays

rgb mix(rgb a, rgb b, double t) {
    auto m = [t](int x, int y) { return static_cast<int>(std::lround(x + (y - x) * t)); };
    return {m(a.r, b.r), m(a.g, b.g), m(a.b, b.b)};
}

rgb lighter(rgb c, double t) { return mix(c, white, t); }
rgb darker(rgb c, double t) { return mix(c, black, t); }

// pure black must stay the mask's and the outside's colour: a state image never uses it inside
rgb not_black(rgb c) { return (c.r | c.g | c.b) == 0 ? rgb{1, 1, 1} : c; }

struct canvas {
    int width, height;
    std::vector<rgb> pixels;
    canvas(int w, int h, rgb fill) : width(w), height(h), pixels(static_cast<std::size_t>(w * h), fill) {}
    rgb& at(int x, int y) { return pixels[static_cast<std::size_t>(y * width + x)]; }
    rgb at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
    // every pixel whose centre passes the test gets the colour of that pixel's painter
    void paint(const std::function<bool(double, double)>& inside, const std::function<rgb(int, int)>& colour) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (inside(x + 0.5, y + 0.5)) at(x, y) = colour(x, y);
    }
    void paint(const std::function<bool(double, double)>& inside, rgb c) {
        paint(inside, [c](int, int) { return c; });
    }
};

// ---- shapes: tests on a pixel centre

std::function<bool(double, double)> rect_shape(double x0, double y0, double x1, double y1) {
    return [=](double x, double y) { return x >= x0 && x < x1 && y >= y0 && y < y1; };
}

std::function<bool(double, double)> rounded_rect(double x0, double y0, double x1, double y1, double radius) {
    return [=](double x, double y) {
        if (x < x0 || x >= x1 || y < y0 || y >= y1) return false;
        const double cx = x < x0 + radius ? x0 + radius : (x > x1 - radius ? x1 - radius : x);
        const double cy = y < y0 + radius ? y0 + radius : (y > y1 - radius ? y1 - radius : y);
        return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
    };
}

std::function<bool(double, double)> circle(double cx, double cy, double radius) {
    return [=](double x, double y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius; };
}

std::function<bool(double, double)> ring(double cx, double cy, double outer, double inner) {
    return [=](double x, double y) {
        const double d = (x - cx) * (x - cx) + (y - cy) * (y - cy);
        return d <= outer * outer && d >= inner * inner;
    };
}

struct point {
    double x, y;
};

std::function<bool(double, double)> polygon(std::vector<point> corners) {
    return [corners](double x, double y) {
        bool in = false;
        for (std::size_t i = 0, j = corners.size() - 1; i < corners.size(); j = i++) {
            const point a = corners[i], b = corners[j];
            if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) in = !in;
        }
        return in;
    };
}

// a stroke of the given width between two points
std::function<bool(double, double)> bar(point a, point b, double width) {
    return [=](double x, double y) {
        const double dx = b.x - a.x, dy = b.y - a.y;
        const double length2 = dx * dx + dy * dy;
        double t = length2 > 0 ? ((x - a.x) * dx + (y - a.y) * dy) / length2 : 0;
        t = t < 0 ? 0 : (t > 1 ? 1 : t);
        const double px = a.x + t * dx - x, py = a.y + t * dy - y;
        return px * px + py * py <= width * width / 4;
    };
}

std::function<bool(double, double)> either(std::function<bool(double, double)> a, std::function<bool(double, double)> b) {
    return [=](double x, double y) { return a(x, y) || b(x, y); };
}

// ---- colours of the skin

constexpr rgb grey{120, 128, 126};
constexpr rgb grey_dark{70, 76, 74};
constexpr rgb glyph{236, 244, 240};
constexpr rgb glyph_dim{170, 178, 175};

enum class state { normal, highlighted, pressed, disabled };

// the face of a button: a vertical gradient that brightens when highlighted and turns over when pressed
std::function<rgb(int, int)> face(state s, int height, rgb top, rgb bottom) {
    switch (s) {
    case state::highlighted: top = lighter(top, 0.25), bottom = lighter(bottom, 0.2); break;
    case state::pressed: std::swap(top, bottom), top = darker(top, 0.15); break;
    case state::disabled: top = grey, bottom = grey_dark; break;
    case state::normal: break;
    }
    return [=](int, int y) { return not_black(mix(top, bottom, height > 1 ? double(y) / (height - 1) : 0)); };
}

using shape = std::function<bool(double, double)>;
using decoration = std::function<void(canvas&, state)>;

struct bitmap_entry {
    int id;
    canvas image;
};

// One button set: its outline gives the mask; each state image is the face inside the outline with
// the decoration on top, black outside.
struct button_set {
    int mask, normal, highlighted, pressed, disabled;
};

void add_button(std::vector<bitmap_entry>& out, const button_set& ids, int w, int h, const shape& outline,
                rgb top, rgb bottom, const decoration& decorate) {
    bool mask_known = false;
    for (const bitmap_entry& e : out) mask_known = mask_known || e.id == ids.mask;
    if (!mask_known) {
        canvas mask(w, h, white);
        mask.paint(outline, black);
        out.push_back({ids.mask, mask});
    }
    const std::pair<int, state> states[] = {{ids.normal, state::normal},
                                            {ids.highlighted, state::highlighted},
                                            {ids.pressed, state::pressed},
                                            {ids.disabled, state::disabled}};
    for (const auto& [id, st] : states) {
        bool known = false;
        for (const bitmap_entry& e : out) known = known || e.id == id;
        if (known) continue; // several states share one image
        canvas c(w, h, black);
        c.paint(outline, face(st, h, top, bottom));
        if (decorate) decorate(c, st);
        // whatever the decoration did, nothing shows outside the outline
        c.paint([&](double x, double y) { return !outline(x, y); }, black);
        out.push_back({id, c});
    }
}

rgb glyph_of(state s) { return s == state::disabled ? glyph_dim : glyph; }

// a light band along the top of a face, except while pressed
decoration shine(const shape& outline) {
    return [=](canvas& c, state s) {
        if (s == state::pressed) return;
        c.paint([&](double x, double y) { return y >= 1 && y < 3 && outline(x, y); },
                [&](int x, int y) { return not_black(lighter(c.at(x, y), 0.3)); });
    };
}

decoration glyph_shape(shape g) {
    return [g](canvas& c, state s) { c.paint(g, glyph_of(s)); };
}

// ---- overlays and list images

// the program's mark: three rising bars in a rounded square, on the key colour
canvas logo_mark(int w, int h) {
    canvas c(w, h, key);
    const double r = std::min(w, h) / 2.0 - 1;
    c.paint(circle(w / 2.0, h / 2.0, r), [&](int, int y) { return mix(rgb{64, 200, 160}, rgb{18, 96, 78}, double(y) / h); });
    const double bw = w / 7.0;
    for (int i = 0; i < 3; ++i) {
        const double x0 = w / 2.0 - 1.5 * bw + i * bw + 1;
        const double top = h * (0.62 - 0.14 * i);
        c.paint(rect_shape(x0, top, x0 + bw - 1.5, h * 0.74), glyph);
    }
    return c;
}

// a circled sign: exclamation for notices
canvas notice_sign(int size) {
    canvas c(size, size, key);
    const double m = size / 2.0;
    c.paint(circle(m, m, m - 1), [&](int, int y) { return mix(rgb{255, 196, 64}, rgb{214, 120, 20}, double(y) / size); });
    c.paint(ring(m, m, m - 1, m - 3.5), rgb{120, 60, 10});
    c.paint(rounded_rect(m - size * 0.07, size * 0.2, m + size * 0.07, size * 0.62, size * 0.06), rgb{60, 30, 5});
    c.paint(circle(m, size * 0.76, size * 0.08), rgb{60, 30, 5});
    return c;
}

// a banner of overlapping screens: a presenter's screen reaching others
canvas screens_banner(int w, int h) {
    canvas c(w, h, key);
    auto screen = [&](double x, double y, double sw, double sh, rgb frame, rgb glass) {
        c.paint(rounded_rect(x, y, x + sw, y + sh, 3), frame);
        c.paint(rect_shape(x + 3, y + 3, x + sw - 3, y + sh - 3),
                [&](int, int py) { return mix(lighter(glass, 0.3), glass, (py - y) / sh); });
        c.paint(rect_shape(x + sw / 2 - 3, y + sh, x + sw / 2 + 3, y + sh + 5), frame);
        c.paint(rect_shape(x + sw / 2 - 12, y + sh + 5, x + sw / 2 + 12, y + sh + 8), frame);
    };
    screen(4, 6, 70, 44, rgb{200, 214, 210}, rgb{40, 140, 118});
    screen(w - 74, 6, 70, 44, rgb{200, 214, 210}, rgb{40, 140, 118});
    screen(w / 2.0 - 40, 2, 80, 50, rgb{236, 244, 240}, rgb{52, 180, 150});
    return c;
}

// the session logo shown when the session brought none: copied as it stands, so no key colour
canvas default_session_logo(int w, int h) {
    canvas c(w, h, black);
    c.paint(rect_shape(0, 0, w, h), [&](int, int y) { return mix(rgb{28, 84, 72}, rgb{10, 40, 34}, double(y) / h); });
    const canvas mark = logo_mark(h / 2, h / 2);
    for (int y = 0; y < mark.height; ++y)
        for (int x = 0; x < mark.width; ++x) {
            const rgb p = mark.at(x, y);
            if (p.r != key.r || p.g != key.g || p.b != key.b) c.at((w - mark.width) / 2 + x, h / 4 + y) = p;
        }
    return c;
}

canvas list_image(rgb colour, const shape& glyph_outline, rgb glyph_colour) {
    canvas c(14, 14, white);
    c.paint(rounded_rect(0.5, 0.5, 13.5, 13.5, 3), colour);
    c.paint(glyph_outline, glyph_colour);
    return c;
}

// ---- writing files

void put16(std::vector<unsigned char>& b, std::uint32_t v) {
    b.push_back(static_cast<unsigned char>(v & 0xFF));
    b.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}
void put32(std::vector<unsigned char>& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
void put_tag(std::vector<unsigned char>& b, const char* tag) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(tag[i]));
}

bool write_file(const std::string& path, const std::vector<unsigned char>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

std::vector<unsigned char> bmp24(const canvas& c) {
    const std::uint32_t stride = (static_cast<std::uint32_t>(c.width) * 3 + 3) & ~3u;
    const std::uint32_t size = stride * static_cast<std::uint32_t>(c.height);
    std::vector<unsigned char> b;
    b.push_back('B'), b.push_back('M');
    put32(b, 54 + size);
    put32(b, 0);
    put32(b, 54);
    put32(b, 40);
    put32(b, static_cast<std::uint32_t>(c.width));
    put32(b, static_cast<std::uint32_t>(c.height));
    put16(b, 1);
    put16(b, 24);
    put32(b, 0);
    put32(b, size);
    put32(b, 2835);
    put32(b, 2835);
    put32(b, 0);
    put32(b, 0);
    for (int y = c.height - 1; y >= 0; --y) {
        std::uint32_t row = 0;
        for (int x = 0; x < c.width; ++x, row += 3) {
            const rgb p = c.at(x, y);
            b.push_back(static_cast<unsigned char>(p.b));
            b.push_back(static_cast<unsigned char>(p.g));
            b.push_back(static_cast<unsigned char>(p.r));
        }
        for (; row < stride; ++row) b.push_back(0);
    }
    return b;
}

// An icon or cursor image: 32-bit colour with alpha, then the AND mask (1 where transparent).
struct icon_image {
    canvas colour;
    std::vector<bool> opaque;
    int hot_x = 0, hot_y = 0;
};

std::vector<unsigned char> icon_image_bytes(const icon_image& im) {
    const int w = im.colour.width, h = im.colour.height;
    const std::uint32_t mask_stride = ((static_cast<std::uint32_t>(w) + 31) / 32) * 4;
    std::vector<unsigned char> b;
    put32(b, 40);
    put32(b, static_cast<std::uint32_t>(w));
    put32(b, static_cast<std::uint32_t>(h * 2));
    put16(b, 1);
    put16(b, 32);
    put32(b, 0);
    put32(b, static_cast<std::uint32_t>(w * h * 4) + mask_stride * static_cast<std::uint32_t>(h));
    put32(b, 0), put32(b, 0), put32(b, 0), put32(b, 0);
    for (int y = h - 1; y >= 0; --y)
        for (int x = 0; x < w; ++x) {
            const bool on = im.opaque[static_cast<std::size_t>(y * w + x)];
            const rgb p = on ? im.colour.at(x, y) : black;
            b.push_back(static_cast<unsigned char>(p.b));
            b.push_back(static_cast<unsigned char>(p.g));
            b.push_back(static_cast<unsigned char>(p.r));
            b.push_back(on ? 255 : 0);
        }
    for (int y = h - 1; y >= 0; --y) {
        std::vector<unsigned char> row(mask_stride, 0);
        for (int x = 0; x < w; ++x)
            if (!im.opaque[static_cast<std::size_t>(y * w + x)]) row[static_cast<std::size_t>(x / 8)] |= static_cast<unsigned char>(0x80 >> (x % 8));
        b.insert(b.end(), row.begin(), row.end());
    }
    return b;
}

// .ico (type 1) or .cur (type 2): a directory, then the images
std::vector<unsigned char> icon_file(const std::vector<icon_image>& images, int type) {
    std::vector<unsigned char> b;
    put16(b, 0);
    put16(b, static_cast<std::uint32_t>(type));
    put16(b, static_cast<std::uint32_t>(images.size()));
    std::vector<std::vector<unsigned char>> data;
    for (const icon_image& im : images) data.push_back(icon_image_bytes(im));
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        const icon_image& im = images[i];
        b.push_back(static_cast<unsigned char>(im.colour.width & 0xFF));
        b.push_back(static_cast<unsigned char>(im.colour.height & 0xFF));
        b.push_back(0);
        b.push_back(0);
        put16(b, type == 1 ? 1 : static_cast<std::uint32_t>(im.hot_x));
        put16(b, type == 1 ? 32 : static_cast<std::uint32_t>(im.hot_y));
        put32(b, static_cast<std::uint32_t>(data[i].size()));
        put32(b, offset);
        offset += static_cast<std::uint32_t>(data[i].size());
    }
    for (const auto& d : data) b.insert(b.end(), d.begin(), d.end());
    return b;
}

// RIFF "ACON": a header, then each frame as a whole cursor file
std::vector<unsigned char> ani_file(const std::vector<std::vector<unsigned char>>& frames, std::uint32_t jiffies) {
    std::vector<unsigned char> list;
    put_tag(list, "fram");
    for (const auto& f : frames) {
        put_tag(list, "icon");
        put32(list, static_cast<std::uint32_t>(f.size()));
        list.insert(list.end(), f.begin(), f.end());
        if (f.size() % 2) list.push_back(0);
    }
    std::vector<unsigned char> body;
    put_tag(body, "ACON");
    put_tag(body, "anih");
    put32(body, 36);
    put32(body, 36);
    put32(body, static_cast<std::uint32_t>(frames.size())); // frames
    put32(body, static_cast<std::uint32_t>(frames.size())); // steps
    put32(body, 0), put32(body, 0), put32(body, 0), put32(body, 0);
    put32(body, jiffies);
    put32(body, 1); // the frames are icon resources
    put_tag(body, "LIST");
    put32(body, static_cast<std::uint32_t>(list.size()));
    body.insert(body.end(), list.begin(), list.end());
    std::vector<unsigned char> b;
    put_tag(b, "RIFF");
    put32(b, static_cast<std::uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

icon_image program_icon(int size, rgb top, rgb bottom) {
    icon_image im{canvas(size, size, black), std::vector<bool>(static_cast<std::size_t>(size * size), false)};
    const double s = size;
    const shape body = rounded_rect(0.5, 0.5, s - 0.5, s - 0.5, s * 0.2);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            if (body(x + 0.5, y + 0.5)) {
                im.opaque[static_cast<std::size_t>(y * size + x)] = true;
                im.colour.at(x, y) = mix(top, bottom, double(y) / size);
            }
    const double bw = s / 7.0;
    for (int i = 0; i < 3; ++i) {
        const double x0 = s / 2.0 - 1.5 * bw + i * bw + s / 32;
        im.colour.paint(rect_shape(x0, s * (0.62 - 0.14 * i), x0 + bw - s / 16, s * 0.78), glyph);
    }
    return im;
}

// an arrow pointer with its hot spot at the tip; `fill` is its body's colour
icon_image arrow_cursor(rgb fill) {
    icon_image im{canvas(32, 32, black), std::vector<bool>(32 * 32, false)};
    const shape outline = polygon({{1, 1}, {1, 22}, {6.5, 17}, {10.5, 26}, {14, 24.5}, {10, 16}, {17, 16}});
    const shape inner = polygon({{2.6, 4.5}, {2.6, 18.6}, {6.8, 14.6}, {11, 23.5}, {12, 23}, {7.9, 14.2}, {13.2, 14.2}});
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            if (outline(x + 0.5, y + 0.5)) {
                im.opaque[static_cast<std::size_t>(y * 32 + x)] = true;
                im.colour.at(x, y) = inner(x + 0.5, y + 0.5) ? fill : rgb{10, 10, 10};
            }
    im.hot_x = 1, im.hot_y = 1;
    return im;
}

// four arrows around a centre: the cursor shown while a picture is dragged
icon_image drag_cursor() {
    icon_image im{canvas(32, 32, black), std::vector<bool>(32 * 32, false)};
    const shape arrows = either(either(polygon({{16, 1}, {10, 8}, {14, 8}, {14, 24}, {10, 24}, {16, 31}, {22, 24}, {18, 24}, {18, 8}, {22, 8}}),
                                       polygon({{1, 16}, {8, 10}, {8, 14}, {24, 14}, {24, 10}, {31, 16}, {24, 22}, {24, 18}, {8, 18}, {8, 22}})),
                                circle(16, 16, 3));
    const shape inner = either(polygon({{16, 3.5}, {12.5, 7}, {15, 7}, {15, 25}, {12.5, 25}, {16, 28.5}, {19.5, 25}, {17, 25}, {17, 7}, {19.5, 7}}),
                               polygon({{3.5, 16}, {7, 12.5}, {7, 15}, {25, 15}, {25, 12.5}, {28.5, 16}, {25, 19.5}, {25, 17}, {7, 17}, {7, 19.5}}));
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            if (arrows(x + 0.5, y + 0.5)) {
                im.opaque[static_cast<std::size_t>(y * 32 + x)] = true;
                im.colour.at(x, y) = inner(x + 0.5, y + 0.5) ? glyph : rgb{10, 10, 10};
            }
    im.hot_x = 16, im.hot_y = 16;
    return im;
}

// ---- the table

std::vector<bitmap_entry> all_bitmaps() {
    std::vector<bitmap_entry> out;
    const rgb face_top{52, 160, 132}, face_bottom{16, 84, 68};

    // text buttons: type 0 (dialog answers) and type 1 (wide command buttons)
    {
        // 110 wide: the dialogs centre one at half their width less 55
        const shape o = rounded_rect(0, 0, 110, 25, 7);
        add_button(out, {120, 117, 119, 118, 129}, 110, 25, o, face_top, face_bottom, shine(o));
    }
    {
        const shape o = rounded_rect(0, 0, 176, 30, 8);
        add_button(out, {126, 123, 125, 124, 130}, 176, 30, o, face_top, face_bottom, shine(o));
    }
    // caption buttons, one mask: close, minimise, unpin, pin
    {
        const shape o = rounded_rect(0, 0, 19, 16, 4);
        const rgb top{96, 104, 102}, bottom{44, 50, 48};
        add_button(out, {150, 156, 160, 161, 156}, 19, 16, o, rgb{196, 70, 60}, rgb{120, 30, 26},
                   glyph_shape(either(bar({6, 4.5}, {13, 11.5}, 2.2), bar({13, 4.5}, {6, 11.5}, 2.2))));
        add_button(out, {150, 158, 159, 167, 158}, 19, 16, o, top, bottom, glyph_shape(rect_shape(5, 10, 14, 12.5)));
        // unpin: a pin lying down; pin: a pin standing
        add_button(out, {150, 151, 153, 165, 151}, 19, 16, o, top, bottom,
                   glyph_shape(either(rect_shape(4, 6, 10, 10), either(rect_shape(10, 4, 12, 12), bar({12, 8}, {16, 8}, 1.5)))));
        add_button(out, {150, 162, 163, 164, 162}, 19, 16, o, top, bottom,
                   glyph_shape(either(rect_shape(7, 3, 12, 8), either(rect_shape(5, 8, 14, 10), bar({9.5, 10}, {9.5, 14}, 1.5)))));
    }
    // navigation arrows of the guest window (types 6 and 7) and its toggle (type 10)
    {
        const shape o = circle(12, 12, 11.5);
        add_button(out, {222, 220, 220, 220, 221}, 24, 24, o, face_top, face_bottom,
                   glyph_shape(polygon({{15, 6}, {15, 18}, {7, 12}})));
        add_button(out, {232, 230, 230, 230, 231}, 24, 24, o, face_top, face_bottom,
                   glyph_shape(polygon({{9, 6}, {9, 18}, {17, 12}})));
        add_button(out, {271, 270, 270, 270, 270}, 24, 24, o, face_top, face_bottom,
                   glyph_shape(either(polygon({{12, 5}, {6, 11}, {18, 11}}), polygon({{12, 19}, {6, 13}, {18, 13}}))));
    }
    // recording: pause (8), record (9), save (11)
    {
        const shape o = circle(14, 14, 13.5);
        const rgb top{90, 98, 96}, bottom{36, 42, 40};
        add_button(out, {243, 240, 241, 240, 242}, 28, 28, o, top, bottom,
                   glyph_shape(either(rect_shape(9, 8, 12.5, 20), rect_shape(15.5, 8, 19, 20))));
        add_button(out, {253, 250, 251, 250, 252}, 28, 28, o, top, bottom,
                   [](canvas& c, state s) { c.paint(circle(14, 14, 6.5), s == state::disabled ? glyph_dim : rgb{230, 40, 40}); });
        add_button(out, {263, 260, 261, 260, 262}, 28, 28, o, top, bottom,
                   glyph_shape(either(rect_shape(8, 7, 20, 21), either(rect_shape(10, 7, 18, 11), rect_shape(12, 16, 16, 21)))));
    }
    // the player's panel: play/open (12, 24), pause (13), thumbs (14, 16), full screen (18, 19),
    // zoom (20, 21), sound (22, 23)
    {
        const shape o = circle(14, 14, 13.5);
        add_button(out, {311, 310, 310, 310, 310}, 28, 28, o, face_top, face_bottom, glyph_shape(polygon({{10, 7}, {10, 21}, {21, 14}})));
        const shape p = rounded_rect(0, 0, 24, 28, 10);
        add_button(out, {321, 320, 320, 320, 320}, 24, 28, p, face_top, face_bottom,
                   glyph_shape(either(rect_shape(7, 8, 10.5, 20), rect_shape(13.5, 8, 17, 20))));
        add_button(out, {331, 330, 330, 330, 330}, 11, 11, circle(5.5, 5.5, 5.4), rgb{220, 232, 228}, rgb{120, 140, 134}, nullptr);
        add_button(out, {333, 332, 332, 332, 332}, 11, 11, circle(5.5, 5.5, 5.4), rgb{220, 232, 228}, rgb{120, 140, 134}, nullptr);
        const shape q = rounded_rect(0, 0, 20, 20, 5);
        const rgb top{90, 98, 96}, bottom{36, 42, 40};
        const shape corners = either(either(polygon({{3, 3}, {9, 3}, {3, 9}}), polygon({{17, 3}, {11, 3}, {17, 9}})),
                                     either(polygon({{3, 17}, {9, 17}, {3, 11}}), polygon({{17, 17}, {11, 17}, {17, 11}})));
        const shape inward = either(either(polygon({{9, 9}, {3, 9}, {9, 3}}), polygon({{11, 9}, {17, 9}, {11, 3}})),
                                    either(polygon({{9, 11}, {3, 11}, {9, 17}}), polygon({{11, 11}, {17, 11}, {11, 17}})));
        add_button(out, {361, 360, 360, 360, 360}, 20, 20, q, top, bottom, glyph_shape(corners));
        add_button(out, {371, 370, 370, 370, 370}, 20, 20, q, top, bottom, glyph_shape(inward));
        const shape lens = either(ring(8.5, 8.5, 5.5, 3.5), bar({12, 12}, {16.5, 16.5}, 2.5));
        add_button(out, {341, 340, 340, 340, 340}, 20, 20, q, top, bottom, glyph_shape(either(lens, rect_shape(6.5, 8, 10.5, 9))));
        add_button(out, {351, 350, 350, 350, 350}, 20, 20, q, top, bottom,
                   glyph_shape(either(lens, either(rect_shape(6.5, 8, 10.5, 9), rect_shape(8, 6.5, 9, 10.5)))));
        const shape speaker = polygon({{3, 8}, {6, 8}, {10, 4}, {10, 16}, {6, 12}, {3, 12}});
        add_button(out, {391, 390, 390, 390, 390}, 20, 20, q, top, bottom,
                   glyph_shape(either(speaker, either(bar({13, 7}, {13, 13}, 1.5), bar({16, 5}, {16, 15}, 1.5)))));
        add_button(out, {393, 392, 392, 392, 392}, 20, 20, q, top, bottom,
                   [=](canvas& c, state s) {
                       c.paint(speaker, glyph_of(s));
                       c.paint(either(bar({12, 7}, {17, 13}, 1.8), bar({17, 7}, {12, 13}, 1.8)), rgb{230, 70, 60});
                   });
    }

    // the participants' pointers drawn over the picture: one mask (116), the presenter's image
    // (201) and everybody else's (115), with the button sets' mask rules
    {
        const shape arrow = polygon({{0, 0}, {0, 19}, {5, 14.5}, {8.5, 22}, {12, 20.5}, {8.5, 13.5}, {14.5, 13.5}});
        const shape body = polygon({{1.5, 3.6}, {1.5, 16}, {5.2, 12.7}, {8.9, 20.5}, {11, 19.7}, {7.4, 12.2}, {11.6, 12.2}});
        const auto pointer = [&](rgb fill) {
            return [=](canvas& c, state) {
                c.paint(arrow, rgb{16, 16, 16});
                c.paint(body, fill);
            };
        };
        add_button(out, {116, 201, 201, 201, 201}, 15, 23, arrow, black, black, pointer(rgb{240, 150, 40}));
        add_button(out, {116, 115, 115, 115, 115}, 15, 23, arrow, black, black, pointer(rgb{236, 244, 240}));
    }

    // list images, 14 x 14: a participant's state as traffic lights, read at a glance (green
    // connected, yellow a connection problem, red lost: cut through), a web participant, kick,
    // the pointer column
    const shape person = either(circle(7, 4.8, 2.6), rounded_rect(2.5, 8, 11.5, 13, 2.5));
    const rgb healthy{40, 170, 80}, trouble{240, 200, 40}, lost{210, 50, 45};
    out.push_back({112, list_image(healthy, person, glyph)});
    out.push_back({139, list_image(trouble, person, rgb{70, 56, 10})});
    {
        canvas c = list_image(lost, person, glyph);
        c.paint(bar({2.5, 11.5}, {11.5, 2.5}, 1.1), lost);
        out.push_back({111, c});
    }
    out.push_back({172, list_image(rgb{60, 110, 200}, polygon({{3, 11}, {3, 3}, {10, 7}}), glyph)});
    out.push_back({110, list_image(rgb{200, 60, 50}, either(bar({4, 4}, {10, 10}, 2), bar({10, 4}, {4, 10}, 2)), glyph)});
    out.push_back({174, list_image(rgb{128, 128, 128}, either(bar({4, 4}, {10, 10}, 2), bar({10, 4}, {4, 10}, 2)), glyph)});
    out.push_back({133, list_image(rgb{128, 128, 128}, polygon({{4, 2}, {4, 11}, {6.5, 9}, {8.5, 12.5}, {10, 11.8}, {8, 8.5}, {11, 8.5}}), glyph)});
    out.push_back({132, list_image(rgb{40, 170, 80}, polygon({{4, 2}, {4, 11}, {6.5, 9}, {8.5, 12.5}, {10, 11.8}, {8, 8.5}, {11, 8.5}}), glyph)});
    // item kinds, in the order the transfer list loads them (0, 1, 2): clipboard text (a board with
    // its clip), a link (a chain), a file (a page with a folded corner)
    out.push_back({134, list_image(rgb{214, 160, 40}, either(rect_shape(3, 3.5, 11, 12.5), rect_shape(5, 2, 9, 4.5)), glyph)});
    out.push_back({136, list_image(rgb{40, 140, 118}, either(ring(5, 9, 3, 1.6), ring(9, 5, 3, 1.6)), glyph)});
    out.push_back({135, list_image(rgb{60, 110, 200}, polygon({{4, 2}, {8.5, 2}, {11, 4.5}, {11, 12}, {4, 12}}), glyph)});

    // dialog overlays and designs
    out.push_back({176, logo_mark(26, 22)});
    out.push_back({175, screens_banner(180, 62)});
    out.push_back({146, notice_sign(44)});
    out.push_back({147, default_session_logo(200, 120)});
    {
        // the player's control panel, 418 x 57: a dark bar with a groove for each slider
        canvas c(418, 57, black);
        c.paint(rounded_rect(0, 0, 418, 57, 10), [](int, int y) { return mix(rgb{46, 70, 64}, rgb{14, 30, 26}, y / 56.0); });
        c.paint(rounded_rect(2, 2, 416, 55, 9), [&](int x, int y) { return y < 6 ? lighter(c.at(x, y), 0.12) : c.at(x, y); });
        c.paint(rounded_rect(52, 43, 366, 48, 2.5), rgb{8, 16, 14});
        c.paint(rounded_rect(52, 18, 100, 23, 2.5), rgb{8, 16, 14});
        out.push_back({300, c});
    }
    {
        // the seek window, 54 x 19
        canvas c(54, 19, key);
        c.paint(rounded_rect(0, 0, 54, 19, 5), [](int, int y) { return mix(rgb{60, 90, 82}, rgb{20, 40, 34}, y / 18.0); });
        out.push_back({380, c});
    }
    {
        // the design of the small kind 10 window, 209 x 138 (the participant's navigation bar): it
        // has no title, and its buttons cover the body from the top; only a groove at its right
        // edge, where the mark of remote input lights up, and which stays in view when the bar
        // is out
        canvas c(209, 138, key);
        c.paint(rounded_rect(193, 7, 203, 131, 3), rgb{8, 16, 14});
        out.push_back({400, c});
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: artwork OUTPUT_FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    std::string script = "// Generated by tools/artwork: the program's bitmaps, icons and cursors.\n";
    for (const bitmap_entry& e : all_bitmaps()) {
        const std::string file = folder + "/" + std::to_string(e.id) + ".bmp";
        if (!write_file(file, bmp24(e.image))) {
            std::fprintf(stderr, "artwork: cannot write %s\n", file.c_str());
            return 1;
        }
        script += std::to_string(e.id) + " BITMAP \"" + file + "\"\n";
    }
    struct named_file {
        std::string name, kind;
        std::vector<unsigned char> bytes;
    };
    // 210 the program, 211 the session player (and its recordings): the only icon groups, in
    // this order, since the file association names its icon by index
    const rgb player_top{214, 150, 40}, player_bottom{140, 76, 12};
    const named_file others[] = {
        {"210", "ICON", icon_file({program_icon(32, rgb{64, 200, 160}, rgb{18, 96, 78}), program_icon(16, rgb{64, 200, 160}, rgb{18, 96, 78})}, 1)},
        {"211", "ICON", icon_file({program_icon(32, player_top, player_bottom), program_icon(16, player_top, player_bottom)}, 1)},
        {"138", "CURSOR", icon_file({drag_cursor()}, 2)},
        {"200", "ANICURSORS",
         ani_file({icon_file({arrow_cursor(rgb{240, 244, 242})}, 2), icon_file({arrow_cursor(rgb{64, 200, 160})}, 2)}, 30)},
    };
    for (const named_file& f : others) {
        const std::string ext = f.kind == "ICON" ? ".ico" : (f.kind == "CURSOR" ? ".cur" : ".ani");
        const std::string file = folder + "/" + f.name + ext;
        if (!write_file(file, f.bytes)) {
            std::fprintf(stderr, "artwork: cannot write %s\n", file.c_str());
            return 1;
        }
        script += f.name + " " + f.kind + " \"" + file + "\"\n";
    }
    const std::string rc = folder + "/artwork.rc";
    if (!write_file(rc, std::vector<unsigned char>(script.begin(), script.end()))) {
        std::fprintf(stderr, "artwork: cannot write %s\n", rc.c_str());
        return 1;
    }
    return 0;
}
