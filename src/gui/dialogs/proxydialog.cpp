/*
 * Fills a modal dialog from the stored proxy settings or, on request, from the system's, and
 * stores the entries once OK has found them usable. The credentials box switches between a tall
 * layout with user name and password and a short one without. Unticking it empties both fields,
 * which is why end_ok() can read the fields without asking the box. Rejected input brings up an
 * error message and leaves the dialog open for correction.
 */
#include "gui/dialogs/proxydialog.hpp"

#include "foundation/config.hpp"
#include "foundation/logging.hpp"
#include "foundation/strings.hpp"
#include "foundation/system_info.hpp"
#include "foundation/texts.hpp"
#include "gui/dialogs/message_box.hpp"
#include "gui/rules/proxy_input.hpp"

namespace ds::gui::dialogs {

namespace {

constexpr const char* log_file = "gui\\dialogs\\proxydialog";
constexpr DWORD field_style = 0x50810000;
constexpr int dialog_width = 500;
// the labels end before the fields beside them, so that the fields can be clicked
constexpr int label_width = 95;

// Places the buttons while the members are still being constructed: 500 - 260 = 240 for OK and 500
// - 140 = 360 for Cancel. credentials_changed() later places them again from the real client
// rectangle.
int client_width() { return dialog_width; }

} // namespace

// The labels must stay clear of the fields to their right: 20 + 95 = 115 ends before 120, and 250
// + 95 = 345 before 350. A wider label or a field moved left has to respect both columns.
ProxyDialog::ProxyDialog()
    : Dialog(texts::proxy_dialog_text(0), 2, true, nullptr, true, true, GetSystemMetrics(SM_CXSCREEN) / 2 - 250,
             GetSystemMetrics(SM_CYSCREEN) / 2 - 130, dialog_width, 290),
      explanation_(font_alignment_h::left, this, texts::proxy_dialog_text(1), 0, font(), RGB(255, 255, 255), 20, 50, 410, 80),
      address_label_(font_alignment_h::left, this, texts::proxy_dialog_text(2), 0, font(), RGB(255, 255, 255), 20, 140,
                     label_width, 30),
      address_(120, 140, 110, 20, field_style, this, false),
      port_label_(font_alignment_h::left, this, texts::proxy_dialog_text(3), 0, font(), RGB(255, 255, 255), 250, 140,
                  label_width, 30),
      port_(350, 140, 110, 20, field_style, this, false),
      credentials_(L"Zugangsdaten erforderlich", this, {}, 10, 170, 220, 15),
      user_label_(font_alignment_h::left, this, texts::proxy_dialog_text(4), 0, font(), RGB(255, 255, 255), 20, 200,
                  label_width, 30),
      user_(120, 200, 110, 20, field_style, this, false),
      password_label_(font_alignment_h::left, this, texts::proxy_dialog_text(5), 0, font(), RGB(255, 255, 255), 250,
                      200, label_width, 30),
      password_(350, 200, 110, 20, 0x50810020, this, false),
      read_(texts::proxy_dialog_text(7), {20, 240}, controls::Button::bsize::text, this, true),
      ok_(texts::common_text(1), {client_width() - 260, 240}, controls::Button::bsize::text, this, true),
      cancel_(texts::common_text(4), {client_width() - 140, 240}, controls::Button::bsize::text, this, true) {
    ok_.set_click_callback([this] { end_ok(); });
    cancel_.set_click_callback([this] { end_cancel(); });
    read_.set_click_callback([this] { cmdProxyAuslesen(); });
    load_proxy_conf_from_config();
    // Whether credentials are needed is not stored as a setting; it follows from a loaded user
    // name or password, so the settings must be loaded before this line.
    const bool needed = !user_.get_text().empty() || !password_.get_text().empty();
    if (needed) credentials_.toggle();
    // Attached only after the box has its first state; the direct call below then sets up the
    // layout once, also when the box was not toggled.
    credentials_.set_change_callback([this](bool checked) { credentials_changed(checked); });
    credentials_changed(needed);
}

// An empty host counts as no stored proxy and leaves every field as it is. A port of 0 counts as
// not set, so its field stays blank instead of showing 0.
void ProxyDialog::load_proxy_conf_from_config() {
    logger::instance().debug_at(log_file, __func__, __LINE__) << "Versuche Proxyinformationen aus Config Datei auszulesen\n";
    const proxy_config proxy = config::instance().get_proxy();
    if (proxy.host.empty()) return;
    address_.set_text(to_wide(proxy.host));
    if (proxy.port != 0) port_.set_text(std::to_wstring(proxy.port));
    user_.set_text(proxy.user());
    password_.set_text(proxy.password());
}

// The short layout moves the buttons up from 240 to 200, onto the row of the credential fields, so
// those must be hidden there. The background height changes along with it, 290 against 240.
// Emptying the fields matters beyond looks: end_ok() stores whatever they hold.
void ProxyDialog::credentials_changed(bool checked) {
    const long w = client_rect().width();
    if (checked) {
        user_label_.show();
        user_.show();
        password_label_.show();
        password_.show();
        renew_background(290);
        cancel_.move_to({w - 140, 240});
        ok_.move_to({w - 260, 240});
        read_.move_to({20, 240});
    } else {
        user_label_.hide();
        user_.hide();
        password_label_.hide();
        password_.hide();
        user_.set_text(L"");
        password_.set_text(L"");
        cancel_.move_to({w - 140, 200});
        ok_.move_to({w - 260, 200});
        read_.move_to({20, 200});
        renew_background(240);
        user_.set_text(L"");
        password_.set_text(L"");
    }
    invalidate_rect(hwnd());
}

// Replaces address and port only; user name and password stay as typed. Finding nothing and
// failing with a ds::exception both end in the same notice, while success returns before it.
// Nothing is stored until OK is pressed.
void ProxyDialog::cmdProxyAuslesen() {
    logger::instance().debug_at(log_file, __func__, __LINE__) << "Versuche Proxyinformationen aus Registry auszulesen\n";
    try {
        const system_proxy_info system;
        if (system.found) {
            address_.set_text(to_wide(system.host));
            port_.set_text(std::to_wstring(system.port));
            return;
        }
        logger::instance().debug_at(log_file, __func__, __LINE__) << "Keine Proxyinformationen in Registry gefunden\n";
    } catch (const ds::exception& e) {
        logger::instance().error_at(log_file, __func__, __LINE__)
            << "Keine Proxyinformationen in Registry gefunden (Exception: " << e.message << ")\n";
    }
    not_found_notice();
}

void ProxyDialog::not_found_notice() {
    // out of sight, but still running: it shows again for the user to go on
    hide_for_a_while();
    {
        // The inner block destroys the notice before this dialog is shown again.
        MessageBoxAdvanced notice(L"Zentrova", L"Es wurden keine Proxyeinstellungen gefunden", MessageBoxAdvanced::ok, true);
        notice.run();
    }
    show();
}

void ProxyDialog::end_ok() {
    const std::wstring address = address_.get_text();
    const std::wstring port_text = port_.get_text();
    // Two empty fields are accepted: the dialog closes with result_ok and the stored settings are
    // left untouched. One empty field alone is an error with its own message.
    if (address.empty() && port_text.empty()) {
        set_result(result_ok);
        finish();
        hide();
        return;
    }
    if (address.empty()) {
        show_error_message(texts::proxy_dialog_text(8));
        return;
    }
    if (port_text.empty()) {
        show_error_message(texts::proxy_dialog_text(9));
        return;
    }
    // The port and the conversion of the address are both tried before either is judged, because
    // they share one error message. A ds::exception from the conversion is turned into a flag for
    // that reason.
    const std::optional<std::uint16_t> port = parse_proxy_port(port_text);
    std::string host;
    bool host_ok = true;
    try {
        host = to_narrow(address);
    } catch (const ds::exception&) {
        host_ok = false;
    }
    if (!port || !host_ok) {
        show_error_message(texts::proxy_dialog_text(10));
        return;
    }
    proxy_config proxy;
    proxy.host = host;
    proxy.port = *port;
    // Built from the fields alone, so empty credential fields replace a user name and password
    // that were stored earlier.
    proxy.credentials = {user_.get_text(), password_.get_text()};
    config& settings = config::instance();
    // Set before saving, so the new proxy is already in the settings object if save_proxy() fails.
    // Such a failure is only logged, and the dialog still closes with result_ok.
    settings.set_proxy(proxy);
    if (!settings.save_proxy())
        logger::instance().warn_at(log_file, __func__, __LINE__)
            << "The proxy password could not be protected: it is kept for this run only\n";
    set_result(result_ok);
    finish();
    hide();
}

// Drops whatever was typed or read from the system, since only end_ok() writes to the settings.
void ProxyDialog::end_cancel() {
    set_result(result_cancel);
    finish();
    hide();
}

} // namespace ds::gui::dialogs
