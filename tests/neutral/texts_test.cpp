/*
 * Checks the table of interface texts in its five language columns. A set of rules per group says
 * which entries must be filled in which language, and snapshots of all groups are compared with
 * those rules and with each other. The accessors read from shared tables that build_all_for fills,
 * so a test has to build a language before it reads, and its choice stays in force until the next
 * build. Further tests pin exact wordings, encoding, out-of-range indexes and the fallback to
 * English.
 */
#include "foundation/texts.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

namespace t = ds::texts;

using accessor = std::wstring (*)(int);

// entries as ranges, e.g. "0-5,8-16"
std::set<int> parse(const char* ranges) {
    // Expands the compact notation: "0-2,4" becomes {0, 1, 2, 4}, and an empty text gives an empty
    // set. Input is assumed to be well formed, since std::stoi throws on a part without a number.
    std::set<int> out;
    std::string s(ranges);
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t end = s.find(',', pos);
        // The last part has no comma after it and runs to the end of the text.
        if (end == std::string::npos) end = s.size();
        const std::string part = s.substr(pos, end - pos);
        const std::size_t dash = part.find('-');
        const int first = std::stoi(part.substr(0, dash));
        // A part without a dash is a range of one, so "27" covers just 27.
        const int last = dash == std::string::npos ? first : std::stoi(part.substr(dash + 1));
        for (int i = first; i <= last; ++i) out.insert(i);
        // Steps over the comma. After the last part this is one past the size, which ends the
        // loop.
        pos = end + 1;
    }
    return out;
}

// One row of expectations for a group. The German column is the reference: the other two lists
// name subsets of its entries, so an index that is missing from entries must be empty in all
// languages.
struct group_rule {
    const char* name;
    // A plain function pointer, so the table can hold both the accessors and lambdas without
    // captures.
    accessor text;
    const char* entries;      // entries that have a text in German
    const char* french_empty; // of those, the ones without French
    const char* everywhere;   // of those, the ones with the same text in all five columns
};

// Groups with a single text have accessors without an index. The lambdas give them the common
// signature, with the text at index 0 and nothing elsewhere. A new entry in a text group has to be
// added here too, or the column test reports it as unexpectedly filled.
const group_rule groups[] = {
    {"common", t::common_text, "1-8", "", ""},
    {"recorder", t::recorder_text, "0-25", "0-25", ""},
    {"player", t::player_text, "0-5,8-16", "0-5,9-16", "8"},
    {"login_dialog", t::login_dialog_text, "0-2,4-7,9-13,16-19,22-25,27,29-30", "12,27", ""},
    {"main_dialog", t::main_dialog_text, "0-28", "4,25-26", ""},
    {"app_choose_dialog", t::app_choose_dialog_text, "0-20", "7-8,13,15,19-20", ""},
    {"file_transfer", t::file_transfer_text, "0-27", "25-27", ""},
    {"list_view", t::list_view_text, "0-13", "", "0-6"},
    {"error_occurred", [](int i) { return i == 0 ? t::error_occurred_text() : std::wstring(); }, "0", "", ""},
    {"update_dialog", t::update_dialog_text, "0-4", "", ""},
    {"switch_view_request", t::switch_view_request_text, "0-5", "0-5", ""},
    {"connect_error", t::connect_error_text, "0,3-11", "", ""},
    {"outgoing_link_dialog", t::outgoing_link_dialog_text, "0-7", "5-7", ""},
    {"delete_file", t::delete_file_text, "0-1", "", ""},
    {"close_session_dialog", t::close_session_dialog_text, "0-2", "", "2"},
    {"switch_view", t::switch_view_text, "0-18", "5-18", ""},
    {"guest_navigation", t::guest_navigation_text, "0-12", "6", ""},
    {"incoming_clipboard_dialog", t::incoming_clipboard_dialog_text, "0-2", "", ""},
    {"incoming_link_dialog", t::incoming_link_dialog_text, "0-4", "", ""},
    {"outgoing_clipboard_dialog", t::outgoing_clipboard_dialog_text, "0-6", "4-6", ""},
    {"proxy_dialog", t::proxy_dialog_text, "0-12", "", ""},
    {"receive_buffer_dialog", t::receive_buffer_dialog_text, "0-1", "", ""},
    {"user_joined_dialog", t::user_joined_dialog_text, "0-1", "", ""},
    {"leave_session", t::leave_session_text, "0-1", "", ""},
    {"receiving_data", [](int i) { return i == 0 ? t::receiving_data_text() : std::wstring(); }, "0", "", ""},
    {"control_monitor", [](int i) { return i == 0 ? t::control_monitor_text() : std::wstring(); }, "0", "", ""},
    {"open_link_error", t::open_link_error_text, "0-1", "", ""},
    {"already_running", t::already_running_text, "0-1", "", ""},
    {"connection_interrupted", t::connection_interrupted_text, "0-2", "", ""},
    {"protocol_error", t::protocol_error_text, "2-13", "", ""},
};

// The highest entry at present is 30, in login_dialog. The indexes above a group's last entry are
// probed as well and must be empty, so raise this if a group ever reaches 40.
constexpr int probe_limit = 40; // above every group's highest entry

using snapshot = std::vector<std::vector<std::wstring>>;

// Builds the language and copies every probed text out, indexed by group and then by entry. The
// copies stay valid when another language is built, which lets two languages be compared. The
// language passed in remains the built one afterwards.
snapshot texts_for(int language) {
    t::build_all_for(language);
    snapshot out;
    for (const group_rule& g : groups) {
        std::vector<std::wstring> texts;
        for (int i = 0; i < probe_limit; ++i) texts.push_back(g.text(i));
        out.push_back(texts);
    }
    return out;
}

// Names the failing entry in a message, for example "player 9 language 2".
std::string where(const group_rule& g, int index, int language) {
    return std::string(g.name) + " " + std::to_string(index) + " language " + std::to_string(language);
}

TEST(LanguageFromName, OnlyGermanEnglishAndFrenchAreChosen) {
    // The name must match exactly, including case and blanks; anything else gives English, index
    // 1. Spanish and Russian have columns of their own but are mapped to English as well.
    struct { const wchar_t* name; int index; } cases[] = {
        {L"German", 0},  {L"English", 1}, {L"French", 2},  {L"Spanish", 1}, {L"Russian", 1},
        {L"", 1},        {L"german", 1},  {L"German ", 1}, {L"FRENCH", 1},  {L"French (France)", 1},
    };
    for (auto c : cases) EXPECT_EQ(t::language_from_name(c.name), c.index) << testing::PrintToString(std::wstring(c.name));
}

TEST(Texts, ColumnRulesHoldOverEveryGroup) {
    // Relies on the language constants being consecutive from german to russian. The test for
    // spanish and above in the loop likewise takes in both nearly empty columns.
    for (int language = t::german; language <= t::russian; ++language) {
        const snapshot texts = texts_for(language);
        for (std::size_t n = 0; n < std::size(groups); ++n) {
            const group_rule& g = groups[n];
            const std::set<int> entries = parse(g.entries), no_french = parse(g.french_empty),
                                same = parse(g.everywhere);
            // This group has texts in German alone, an exception the rule table has no field for.
            const bool german_only = std::string(g.name) == "switch_view_request";
            for (int i = 0; i < probe_limit; ++i) {
                // Starts from the German entries and then takes away what the language lacks.
                // Player entry 9 is filled in German and English but listed as empty in French,
                // and it is not shared, so Spanish and Russian lack it too. Entry 8 is shared and
                // stays filled in all five.
                bool filled = entries.count(i) != 0;
                if (language == t::english && german_only) filled = false;
                if (language == t::french && no_french.count(i)) filled = false;
                if (language >= t::spanish && !same.count(i)) filled = false;
                // Compares in both directions, so a missing text and an unexpected one both fail.
                EXPECT_EQ(!texts[n][i].empty(), filled) << where(g, i, language);
            }
        }
    }
    // the shared entries carry one text in all columns
    const snapshot english = texts_for(t::english);
    // The loop above proves merely that shared entries are filled; this one proves that their
    // wording is identical to the English.
    for (int language : {t::german, t::french, t::spanish, t::russian}) {
        const snapshot other = texts_for(language);
        for (std::size_t n = 0; n < std::size(groups); ++n)
            for (int i : parse(groups[n].everywhere)) EXPECT_EQ(other[n][i], english[n][i]) << where(groups[n], i, language);
    }
}

TEST(Texts, SpanishAndRussianSystemsReadEnglish) {
    // Taken as a copy before the other builds, which overwrite the shared tables.
    const snapshot english = texts_for(t::english);
    EXPECT_EQ(texts_for(t::language_from_name(L"Spanish")), english);
    EXPECT_EQ(texts_for(t::language_from_name(L"Russian")), english);
    // the columns themselves are nearly empty, so choosing them would show blank captions
    EXPECT_NE(texts_for(t::spanish), english);
}

TEST(Texts, EdgeCases) {
    t::build_all_for(t::french);
    // The same entry is empty in French and filled in English just below, so a gap in a column
    // stays empty at this level and is not replaced by another language.
    EXPECT_EQ(t::recorder_text(16), L"");
    t::build_all_for(t::english);
    EXPECT_EQ(t::recorder_text(16), L"Please wait while saving the recording.");
    for (int language = t::german; language <= t::russian; ++language) {
        t::build_all_for(language);
        // 6 and 7 lie in the gap between the ranges 0-5 and 8-16. The gap must return nothing and
        // must not shift the entries after it.
        EXPECT_EQ(t::player_text(6), L"") << language;
        EXPECT_EQ(t::player_text(7), L"") << language;
        EXPECT_EQ(t::common_text(0), L"") << language;
        EXPECT_EQ(t::protocol_error_text(0), L"") << language;
        EXPECT_EQ(t::login_dialog_text(3), L"") << language;
    }
}

TEST(Texts, EnglishTextsAsWritten) {
    // Texts are compared character for character, so spelling, runs of blanks that align columns,
    // line breaks and trailing blanks all count. Changing a wording in the table means changing it
    // here as well.
    struct { accessor text; int index; const wchar_t* expected; } cases[] = {
        {t::common_text, 1, L"Ok"},
        {t::common_text, 8, L"(to all)"},
        {t::recorder_text, 13, L"The chosssen file already exists. Do you want to overwrite it?"},
        {t::recorder_text, 15, L"A microphone was detected; dou you want to use it for recording?"},
        {t::recorder_text, 21, L"Could not start recording. The following error occured: "},
        {t::player_text, 13, L"This is no valid Zentrova video. The file is broken oder has not been created with Zentrova."},
        {t::login_dialog_text, 6, L"Name   (min. 3 letters)"},
        {t::login_dialog_text, 16, L"Establishing connection to the server "},
        {t::login_dialog_text, 17, L" - Connection"},
        {t::login_dialog_text, 18, L"The entered sessionnumber is not valid.\n\nPlaese check the entered value."},
        {t::login_dialog_text, 30, L"Send to one"},
        {t::main_dialog_text, 0, L"Sessionnumber"},
        {t::main_dialog_text, 20, L"ISDN                  (27 Colors)"},
        {t::main_dialog_text, 22, L"medium quality     (4T Colors)"},
        {t::main_dialog_text, 27, L"Yes"},
        {t::app_choose_dialog_text, 13, L"Show \"new user\" message"},
        {t::app_choose_dialog_text, 15, L"Content behind transparent Windows is seen by your guests doe to technical limits.."},
        {t::file_transfer_text, 22, L"Do you really want to send the file \"{PLACEHOLDER}\" now?"},
        {t::list_view_text, 2, L"ListView::remove(hwnd):workarround failed => count is zero!"},
        {t::list_view_text, 13, L"Username"},
        {t::connect_error_text, 8, L"You have typed in wrong passwort to ofter. You have to wait a minute before you can try again!"},
        {t::switch_view_text, 13, L"Do you realy want to quit the switchview. As soon as you click \"Yes\", your Desktop is shown again to all guests."},
        {t::guest_navigation_text, 12, L"Ctrl+X"},
        {t::proxy_dialog_text, 1, L"All tries to connect the Internet failed!\n\nIf you use a firewall ensure, that you have not blocked the program.\n If the internetconnection is established through a proxy, enter the correct proxysettings and press \"Ok\"."},
        {t::user_joined_dialog_text, 1, L"New user: "},
        {t::already_running_text, 0, L"Zentrova us already running. Do you want to start another instance of Zentrova?"},
        {t::connection_interrupted_text, 0, L"The internet connection has been interrupted while receiving data, doe to an unknown reason! "},
        {t::protocol_error_text, 7, L"You entered too many wrong values. Yout entries are blocked doe to security reasons for 15 seconds."},
        {t::protocol_error_text, 13, L"Session ended"},
    };
    // Must come before the loop. The rows hold accessors and not texts, so nothing has been read
    // from the tables up to this point.
    t::build_all_for(t::english);
    for (auto c : cases) EXPECT_EQ(c.text(c.index), c.expected) << c.index;
    EXPECT_EQ(t::error_occurred_text(), L"An error occured.");
    EXPECT_EQ(t::receiving_data_text(), L"Receiving data");
    EXPECT_EQ(t::control_monitor_text(), L"Controlmonitor");
}

TEST(Texts, GermanAndFrenchExamples) {
    // The accessors return whatever language was built last, so the German checks have to be
    // finished before the French build further down.
    t::build_all_for(t::german);
    EXPECT_EQ(t::main_dialog_text(0), L"SID");
    EXPECT_EQ(t::main_dialog_text(20), L"ISDN                  (27 Farben)");
    EXPECT_EQ(t::main_dialog_text(21), L"UMTS                (216 Farben)");
    EXPECT_EQ(t::main_dialog_text(22), L"Mittlere Qualität  (4T Farben)");
    EXPECT_EQ(t::main_dialog_text(23), L"Gute Qualität      (32T Farben)");
    EXPECT_EQ(t::main_dialog_text(24), L"Beste Qualität     (16M Farben)");
    EXPECT_EQ(t::player_text(4), L"Vollbildmodus");
    EXPECT_EQ(t::player_text(5), L"Vollbildmodus aus");
    EXPECT_EQ(t::switch_view_request_text(2), L"Auswählen");
    EXPECT_EQ(t::switch_view_request_text(5), L"Die Sitzung wird vom Gastgeber aufgezeichnet!");
    EXPECT_EQ(t::protocol_error_text(10), L"Die Verbindung wurde getrennt: ");
    t::build_all_for(t::french);
    EXPECT_EQ(t::main_dialog_text(27), L"Qui");
    EXPECT_EQ(t::protocol_error_text(10), L"La connexion est termin\u00e9e: ");
    // This title is one of the shared entries, so it has to survive even in the two columns that
    // are otherwise almost blank.
    for (int language = t::german; language <= t::russian; ++language) {
        t::build_all_for(language);
        EXPECT_EQ(t::player_text(8), L"Zentrova Session Player") << language;
    }
}

TEST(Texts, NonAsciiLettersAreSingleUtf16Units) {
    t::build_all_for(t::german);
    const std::wstring quality = t::main_dialog_text(22);
    // The escape does not depend on how the compiler reads the source file. A literal with the
    // letter typed directly could be misread here and in the table alike, and the two would still
    // match.
    EXPECT_EQ(quality, L"Mittlere Qualit\u00e4t  (4T Farben)");
    // Eight letters, a blank, eight letters, two blanks and the 11 characters of "(4T Farben)"
    // make 30. If the umlaut had been split into two units, the size would be 31.
    EXPECT_EQ(quality.size(), 30u);
    EXPECT_EQ(t::common_text(5), L"Schlie\u00dfen");
    t::build_all_for(t::french);
    EXPECT_EQ(t::file_transfer_text(10), L"Le fichier existe d\u00e9j\u00e0.");
}

// Counts occurrences that do not overlap, so "aa" is found once in "aaa". The part must not be
// empty: the position would then stop advancing and the loop would not end.
std::size_t count_of(const std::wstring& text, const std::wstring& part) {
    std::size_t n = 0;
    for (std::size_t pos = text.find(part); pos != std::wstring::npos; pos = text.find(part, pos + part.size())) ++n;
    return n;
}

TEST(Texts, TranslationsKeepTheShapeOfTheEnglish) {
    const snapshot english = texts_for(t::english);
    for (int language : {t::german, t::french}) {
        const snapshot other = texts_for(language);
        for (std::size_t n = 0; n < std::size(groups); ++n)
            for (int i = 0; i < probe_limit; ++i) {
                const std::wstring& en = english[n][i];
                const std::wstring& tr = other[n][i];
                // Entries without a counterpart are skipped, as the column test covers them. This
                // also has to come before front() and back(), which are undefined on an empty
                // string.
                if (en.empty() || tr.empty()) continue;
                // Line breaks, quotation marks and the placeholder must occur equally often in
                // both languages. A translation that lost {PLACEHOLDER} would leave no place for
                // the file name in the question about sending a file.
                for (const wchar_t* part : {L"\n", L"\r", L"\"", L"{PLACEHOLDER}"})
                    EXPECT_EQ(count_of(tr, part), count_of(en, part)) << where(groups[n], i, language);
                // Blanks at the ends matter for texts that are joined to others, such as "New
                // user: ", where a dropped one would run the words together.
                EXPECT_EQ(tr.front() == L' ', en.front() == L' ') << where(groups[n], i, language);
                EXPECT_EQ(tr.back() == L' ', en.back() == L' ') << where(groups[n], i, language);
            }
    }
}

TEST(Texts, IndexOutsideAGroupIsEmpty) {
    t::build_all_for(t::english);
    for (const group_rule& g : groups) {
        // A set is sorted, so its last element is the highest entry. Each group has at least one
        // entry, which rbegin() needs here.
        const int highest = *parse(g.entries).rbegin();
        // Tries both sides: -1 and INT_MIN catch a check that tests just the upper bound, and
        // highest + 1 catches a bound that is off by one.
        for (int i : {-1, INT_MIN, highest + 1, 1000, INT_MAX}) EXPECT_EQ(g.text(i), L"") << g.name << " " << i;
    }
}

TEST(Texts, BuildAllKeepsTheBuiltTables) {
    t::build_all_for(t::german);
    // build_all leaves tables that are already built as they are, so the German text stays
    // whatever the system language is.
    t::build_all();
    EXPECT_EQ(t::common_text(2), L"Ja");
    // build_all_for does replace built tables, and a number outside the five languages is treated
    // as English.
    t::build_all_for(99);
    EXPECT_EQ(t::common_text(2), L"Yes");
    t::build_all_for(-1);
    EXPECT_EQ(t::common_text(2), L"Yes");
}

} // namespace
