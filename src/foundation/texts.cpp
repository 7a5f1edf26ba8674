// The data of the text groups: per entry its text in German, English, French, Spanish and
// Russian; a missing (nullptr) column is an empty text in that language.
#include "foundation/texts.hpp"

#include <cstddef>
#include <vector>

namespace ds::texts {

namespace {

// One row of a text group: the number a lookup asks for and a pointer for each of five languages.
// A row points at string literals and owns no memory; build_group copies the literals into
// strings. Lookups go by the index and not by the row's place, so rows may stand in any order and
// numbers may be left out. Two rows with the same index in one table would collide, and the later
// one would win.
struct entry {
    // The last three languages default to nullptr, so a row can stop after English or after
    // French. Being constexpr and not explicit, the constructor lets the tables be written as
    // plain braces and still be built at compile time. English has no default: a row without it
    // must pass nullptr, as the switch view request rows do. Arguments go by position, so a
    // Spanish text also needs something in the French place.
    constexpr entry(int index, const wchar_t* german, const wchar_t* english, const wchar_t* french = nullptr,
                    const wchar_t* spanish = nullptr, const wchar_t* russian = nullptr)
        : index(index), columns{german, english, french, spanish, russian} {}
    // Position of the text in the built group, counted from 0. It must not be negative, because
    // build_group converts it to an unsigned position. The highest index of a table sets the
    // length of its group, so one very large number would fill the group with empty strings up to
    // it.
    int index;
    // Indexed directly with the language number, so this order and the values of the language
    // constants must agree. A further language needs a column here, a constructor parameter and a
    // higher upper bound in build_all_for.
    const wchar_t* columns[5];
};

// texts that are the same in every language
constexpr entry everywhere(int index, const wchar_t* text) { return entry(index, text, text, text, text, text); }

// the product's web page (close-session dialog)
constexpr const wchar_t* maker_web_address = L"https://www.zentrova.example";

// The highest index is 8, so the built group has nine strings. Spanish and Russian are left out of
// these rows: common_text(2) is "Yes" in English and empty in Spanish, as a lookup does not fall
// back to another language. Sentences in other tables quote some of these labels, for example
// "Abbrechen" and "Cancel" from 4, so a changed label has to be changed there too.
constexpr entry common_entries[] = {
    // 0 stays empty in every language
    {1, L"Ok", L"Ok", L"Ok"},
    {2, L"Ja", L"Yes", L"Oui"},
    {3, L"Nein", L"No", L"Non"},
    {4, L"Abbrechen", L"Cancel", L"Annuler"},
    {5, L"Schließen", L"Close", L"Fermer"},
    {6, L"Beenden", L"Quit", L"Quitter"},
    {7, L"Empfänger:", L"Recipient:", L"Destinataire :"},
    {8, L"(an alle)", L"(to all)", L"(à tous)"},
};

// Runs from 0 to 25 without a gap, in German and English only; in French each of these texts is
// empty. Equal texts keep their own numbers, as 2 and 18 do, so that one can change without the
// other. 4 and 8 are both "Continue" in English but differ in German, so they cannot be merged.
// The colon and blank at the end of 21, 23 and 25 belong to the text and leave room for the error
// that is announced.
constexpr entry recorder_entries[] = {
    {0, L"Aufnahme starten/fortsetzen", L"Start/continue recording"},
    {1, L"Aufnahme pausieren", L"Pause recording"},
    {2, L"Aufnahme speichern", L"Save recording"},
    {3, L"Aufnahme:", L"Recording:"},
    {4, L"Fortsetzen", L"Continue"},
    {5, L"Neu", L"New"},
    {6, L"Ton aufnehmen", L"Record audio"},
    {7, L"Nur Bildschirm aufnehmen", L"Only record screen"},
    {8, L"Weiter", L"Continue"},
    {9, L"Möchten Sie die gespeicherte Aufnahme fortsetzen oder eine neue beginnen?",
        L"Do you want to continue the saved recording or do you want to start one new?"},
    {10, L"Speichern", L"Save"},
    {11, L"Sie haben die Sitzung aufgezeichnet. Möchten Sie die Aufnahme speichern?",
         L"You have recorded the session. Do you want to save the recording?"},
    {12, L"Überschreiben", L"Overwrite"},
    {13, L"Die gewählte Datei existiert bereits. Möchten Sie sie überschreiben?",
         L"The chosssen file already exists. Do you want to overwrite it?"},
    {14, L"Mikrofon verwenden?", L"Use microphone?"},
    {15, L"Es wurde ein Mikrofon erkannt; möchten Sie es für die Aufnahme verwenden?",
         L"A microphone was detected; dou you want to use it for recording?"},
    {16, L"Bitte warten Sie, während die Aufnahme gespeichert wird.", L"Please wait while saving the recording."},
    {17, L"Bitte warten ...", L"Please wait ..."},
    {18, L"Aufnahme speichern", L"Save recording"},
    {19, L"Die Sitzung wurde durch einen Fehler beendet, Sie können Ihre Aufnahme jetzt speichern.",
         L"An error caused the session to end, you can now save your recording."},
    {20, L"Fehler", L"Error"},
    {21, L"Die Aufnahme konnte nicht gestartet werden. Folgender Fehler ist aufgetreten: ",
         L"Could not start recording. The following error occured: "},
    {22, L"Fehler", L"Error"},
    {23, L"Die Aufnahme konnte nicht pausiert werden. Folgender Fehler ist aufgetreten: ",
         L"Could not pause the recording. The following error occured: "},
    {24, L"Fehler", L"Error"},
    {25, L"Die Aufnahme konnte nicht gespeichert werden. Möglicherweise fehlen Ihnen die nötigen Rechte. Folgender Fehler ist aufgetreten: ",
         L"Could not save the recording. You may have insufficient rights. The following error occured: "},
};

// 6 and 7 have no row, so player_text(6) is an empty string and the 15 rows build a group of 17.
// Renumbering the rows to close the gap would shift what callers get for 8 and above. The row at 8
// is a name that is not translated; it is the only one here with a text in French, Spanish or
// Russian.
constexpr entry player_entries[] = {
    {0, L"Abspielen", L"Play"},
    {1, L"Pause", L"Pause"},
    {2, L"Zoom", L"Zoom"},
    {3, L"Zoom", L"Zoom"},
    {4, L"Vollbildmodus", L"Fullscreen mode"},
    {5, L"Vollbildmodus aus", L"Fullscreen mode off"},
    everywhere(8, L"Zentrova Session Player"),
    {9, L"Möchten Sie das Programm wirklich beenden?", L"Do you realy want to quit the program?"},
    {10, L"Player beenden", L"Quit player"},
    {11, L"Der Zentrova Sessionplayer läuft bereits. Möchten Sie eine zweite Instanz starten?",
         L"Zentrova Sessionplayer already running. Do you want to start a second instance?"},
    {12, L"Zentrova läuft bereits", L"Zentrova already running"},
    {13, L"Dies ist kein gültiges Zentrova-Video. Die Datei ist beschädigt oder wurde nicht mit Zentrova erstellt.",
         L"This is no valid Zentrova video. The file is broken oder has not been created with Zentrova."},
    {14, L"Fehler", L"Error"},
    {15, L"Ein unerwarteter Fehler ist aufgetreten.", L"An unexpected error occured."},
    {16, L"Fehler", L"Error"},
};

// The numbers 3, 8, 14, 15, 20, 21, 26 and 28 have no row and read as empty strings, so 23 rows
// build a group of 31. In French, 12 and 27 are empty as well. The limits named in 5, 6, 22 and 24
// (5 digits, 3 letters, 8 characters) are wording only: nothing in this table enforces them, so
// they must be kept in step with the code that checks the input. The blank at the end of 16 is
// part of the text.
constexpr entry login_dialog_entries[] = {
    {0, L"Willkommen", L"Welcome", L"Bienvenue"},
    {1, L"Mit Zentrova zeigen Sie den Inhalt Ihres Bildschirms schnell und einfach den Teilnehmern Ihrer Online-Sitzung.",
        L"With Zentrova you can show the content of your screen to your online-session-participants in a fast and easy way.",
        L"Avec Zentrova, vous montrez le contenu de votre écran aux participants de votre session en ligne, simplement et rapidement."},
    {2, L"Bitte geben Sie die Sitzungsnummer ein, die Ihnen der Moderator genannt hat.",
        L"Please enter the session id the presentator told you.",
        L"Veuillez saisir le numéro de session que le présentateur vous a communiqué."},
    {4, L"Was möchten Sie tun?", L"What would you like to do?", L"Que souhaitez-vous faire ?"},
    {5, L"Sitzungsnummer (min. 5 Ziffern)", L"Sessionnumber (min. 5 digits)", L"Numéro de session (min. 5 chiffres)"},
    {6, L"Name   (min. 3 Buchstaben)", L"Name   (min. 3 letters)", L"Nom   (min. 3 lettres)"},
    {7, L"Passwort  (optional)", L"Password  (optional)", L"Mot de passe  (facultatif)"},
    {9, L"Teilnehmen", L"Join", L"Rejoindre"},
    {10, L"Sitzung starten", L"Start session", L"Démarrer la session"},
    {11, L"An einer Sitzung teilnehmen", L"Join a session", L"Rejoindre une session"},
    {12, L"Hochgeschwindigkeitsmodus (keine Anwendungsauswahl, nur Mauszeiger des Moderators)",
         L"High Speed Mode (no Appchoosedialog, only Presentators mice)"},
    {13, L"Eine Sitzung starten", L"Start a session", L"Démarrer une session"},
    {16, L"Verbindung zum Server wird hergestellt ",
         L"Establishing connection to the server ",
         L"Connexion au serveur en cours "},
    {17, L" - Verbindung", L" - Connection", L" - Connexion"},
    {18, L"Die eingegebene Sitzungsnummer ist ungültig.\n\nBitte überprüfen Sie den eingegebenen Wert.",
         L"The entered sessionnumber is not valid.\n\nPlaese check the entered value.",
         L"Le numéro de session saisi n'est pas valide.\n\nVeuillez vérifier la valeur saisie."},
    {19, L"Ungültige Sitzungsnummer", L"Invalid sessionnumber", L"Numéro de session non valide"},
    {22, L"Der eingegebene Benutzername ist ungültig.\n\nDer Benutzername muss mindestens 3 Zeichen lang sein und darf nur Buchstaben, Ziffern, Bindestriche oder Punkte enthalten.",
         L"The username you entered is invalid.\n\nThe username has to be at least 3 characters long and can only contain alphabetical characters, numbers, dashes or dots.",
         L"Le nom d'utilisateur saisi n'est pas valide.\n\nLe nom d'utilisateur doit comporter au moins 3 caractères et ne peut contenir que des lettres, des chiffres, des tirets ou des points."},
    {23, L"Ungültiger Benutzername", L"Invalid username", L"Nom d'utilisateur non valide"},
    {24, L"Das eingegebene Passwort ist zu kurz.\nBitte geben Sie mindestens 8 Zeichen ein.",
         L"The entered password is too short.\nPlease enter min. 8 letters.",
         L"Le mot de passe saisi est trop court.\nVeuillez saisir au moins 8 caractères."},
    {25, L"Das Passwort ist zu kurz", L"Password is too short", L"Mot de passe trop court"},
    {27, L"Keine Verbindung zum Netzwerk möglich, bitte stellen Sie sicher, dass eine Internetverbindung besteht!",
         L"Could not connect to network, make sure internet connection exists!"},
    {29, L"An alle senden?", L"Send to all?", L"Envoyer à tous ?"},
    {30, L"An einen senden", L"Send to one", L"Envoyer à un seul"},
};

// Runs from 0 to 28 without a gap; 4, 25 and 26 have no French text. The runs of blanks in 20 to
// 24 are padding in front of the bracketed number of colours and reach the caller unchanged, so an
// edit there shifts how the choices line up. 9 and 19 hold the same word, and 25 and 26 the same
// label, under separate numbers: a new wording for one does not reach the other.
constexpr entry main_dialog_entries[] = {
    {0, L"SID", L"Sessionnumber", L"Numéro de session"},
    {1, L"Gewählte Farbtiefe", L"Choosen Colordepth", L"Profondeur de couleur choisie"},
    {2, L"Benutzerliste", L"Userlist", L"Liste des utilisateurs"},
    {3, L"Anwendungen auswählen", L"Choose applications", L"Choisir les applications"},
    {4, L"Kontrollmonitor", L"Controlmonitor"},
    {5, L"Zwischenablage senden", L"Send clipboard", L"Envoyer le presse-papiers"},
    {6, L"Datei senden", L"Send file", L"Envoyer un fichier"},
    {7, L"Link senden", L"Send link", L"Envoyer un lien"},
    {8, L"Blickrichtung wechseln", L"Switch view", L"Inverser la vue"},
    {9, L"Schließen", L"Close", L"Fermer"},
    {10, L"Möchten Sie den Benutzer wirklich aus der Sitzung entfernen?",
         L"Do you really want to kick the user out of the session?",
         L"Voulez-vous vraiment exclure l'utilisateur de la session ?"},
    {11, L"Benutzer entfernen?", L"Kick user?", L"Exclure l'utilisateur ?"},
    {12, L"Möchten Sie die gewählte Datei an alle Benutzer oder nur an den ausgewählten senden?",
         L"Do you wand to send the choosen file to all users or only to the selected one?",
         L"Voulez-vous envoyer le fichier choisi à tous les utilisateurs ou seulement à l'utilisateur sélectionné ?"},
    {13, L"Möchten Sie den Inhalt der Zwischenablage an alle Benutzer oder nur an den ausgewählten senden?",
         L"Do you want to send the content of the clipboard to all users or only to the selected one?",
         L"Voulez-vous envoyer le contenu du presse-papiers à tous les utilisateurs ou seulement à l'utilisateur sélectionné ?"},
    {14, L"Sitzung sperren", L"Lock session", L"Verrouiller la session"},
    {15, L"Sitzung entsperren", L"Unlock session", L"Déverrouiller la session"},
    {16, L"Sitzung pausieren", L"Pause session", L"Suspendre la session"},
    {17, L"Sitzung fortsetzen", L"Unpause session", L"Reprendre la session"},
    {18, L"Möchten Sie die Sitzung wirklich beenden?\n\nDabei werden alle verbleibenden Teilnehmer automatisch abgemeldet.",
         L"Do you really want to quit the session?\n\nIf you do so, all remaining participants will automatically be logged out.",
         L"Voulez-vous vraiment quitter la session ?\n\nSi vous le faites, tous les participants restants seront automatiquement déconnectés."},
    {19, L"Schließen", L"Close", L"Fermer"},
    {20, L"ISDN                  (27 Farben)",
         L"ISDN                  (27 Colors)",
         L"ISDN                  (27 couleurs)"},
    {21, L"UMTS                (216 Farben)",
         L"UMTS                (216 Colors)",
         L"UMTS                (216 couleurs)"},
    {22, L"Mittlere Qualität  (4T Farben)", L"medium quality     (4T Colors)", L"Qualité moyenne    (4K couleurs)"},
    {23, L"Gute Qualität      (32T Farben)", L"Good quality       (32T Colors)", L"Bonne qualité      (32K couleurs)"},
    {24, L"Beste Qualität     (16M Farben)", L"Best quality       (16M Colors)", L"Meilleure qualité  (16M couleurs)"},
    {25, L"Web-Login erlaubt:", L"Web-Login allowed:"},
    {26, L"Web-Login erlaubt:", L"Web-Login allowed:"},
    {27, L"Ja", L"Yes", L"Qui"},
    {28, L"Nein", L"No", L"Non"},
};

// Runs from 0 to 20 without a gap. In French 7, 8, 13, 15, 19 and 20 are empty, so
// app_choose_dialog_text(7) gives "Share taskbar" in English and nothing in French. 6 names the
// taskbar together with the start menu, while 7 and 8 name them apart; the choice between them is
// the caller's, as the lookup knows nothing of the Windows version.
constexpr entry app_choose_dialog_entries[] = {
    {0, L"Anwendungen auswählen", L"Choose applications", L"Choisir les applications"},
    {1, L"Wählen Sie die Anwendungen aus, die Ihre Teilnehmer sehen sollen.",
        L"Choose the applications you would like your participants to see.",
        L"Choisissez les applications que vos participants doivent voir."},
    {2, L"Alles freigeben", L"Share everything", L"Tout partager"},
    {3, L"Nichts freigeben", L"Share nothing", L"Ne rien partager"},
    {4, L"Kontrollanzeige", L"Control display", L"Affichage de contrôle"},
    {5, L"Desktop freigeben", L"Share desktop", L"Partager le bureau"},
    {6, L"Taskleiste und Startmenü freigeben",
        L"Share taskbar and startmenu",
        L"Partager la barre des tâches et le menu Démarrer"},
    {7, L"Taskleiste freigeben", L"Share taskbar"},
    {8, L"Startmenü und Apps von Windows 8 freigeben", L"Share Windows 8 Start Menue and Apps"},
    {9, L"Neu geöffnete Anwendungen freigeben",
        L"Share newly opened applications",
        L"Partager les applications nouvellement ouvertes"},
    {10, L"Transparente Fenster freigeben", L"Share transparent windows", L"Partager les fenêtres transparentes"},
    {11, L"Zentrova-Fenster freigeben", L"Share Zentrova windows", L"Partager les fenêtres Zentrova"},
    {12, L"Web-Login erlauben", L"Allow web-login", L"Autoriser la connexion web"},
    {13, L"Meldung \"Neuer Benutzer\" anzeigen", L"Show \"new user\" message"},
    {14, L"Monitor freigeben", L"Share Monitor", L"Partager l'écran"},
    {15, L"Aus technischen Gründen sehen Ihre Gäste auch die Inhalte hinter transparenten Fenstern..",
         L"Content behind transparent Windows is seen by your guests doe to technical limits.."},
    {16, L"Primär", L"Primary", L"Principal"},
    {17, L"Sekundär", L"Secondary", L"Secondaire"},
    {18, L"Beide", L"Both", L"Les deux"},
    {19, L"Nie warnen, wenn mehrere Fenster gezeigt werden.", L"Never warn, if multiple windows are shown."},
    {20, L"Nie warnen, wenn die Taskleiste gezeigt wird.", L"Never warn, if taskbar is shown."},
};

// Runs from 0 to 27; 25, 26 and 27 have no French text. The lookup returns {PLACEHOLDER} in 22, 24
// and 25 exactly as written, so putting in the file name is left to the caller. A translation must
// keep that word and its braces unchanged, or a search for it finds nothing. The 20MB in 9 is
// wording only and sets no limit.
constexpr entry file_transfer_entries[] = {
    {0, L"Sie müssen eine Datei, einen Link oder eine Nachricht aus der Zwischenablage auswählen.",
        L"You have to choose a file, link or Clipboard message.",
        L"Vous devez choisir un fichier, un lien ou un message du presse-papiers."},
    {1, L"Keine Datei ausgewählt!", L"No file selected!", L"Aucun fichier sélectionné !"},
    {2, L"Löschen", L"Delete", L"Supprimer"},
    {3, L"Auswählen", L"Choose", L"Choisir"},
    {4, L"Speichern", L"Save", L"Enregistrer"},
    {5, L"Dateidownload", L"Filedownload", L"Téléchargement de fichier"},
    {6, L"Datei senden", L"Send file", L"Envoyer un fichier"},
    {7, L"Daten empfangen", L"Receive data", L"Recevoir des données"},
    {8, L"Ein Fehler ist aufgetreten", L"An error occured", L"Une erreur s'est produite"},
    {9, L"Der maximale Speicherplatz (20MB) für Ihre Sitzung ist erreicht.",
        L"The maximum amount of space (20MB) for your session is reached.",
        L"L'espace maximal (20 Mo) de votre session est atteint."},
    {10, L"Die Datei existiert bereits.", L"The file does already exist.", L"Le fichier existe déjà."},
    {11, L"Falsche Datei-ID.", L"Wrong file ID.", L"Identifiant de fichier incorrect."},
    {12, L"Ungültiger Dateiname", L"Invalid filename", L"Nom de fichier non valide"},
    {13, L"Möchten Sie die empfangene Datei öffnen?",
         L"Do you like to open the received file?",
         L"Voulez-vous ouvrir le fichier reçu ?"},
    {14, L"Datei öffnen?", L"Open file?", L"Ouvrir le fichier ?"},
    {15, L"Die Datei konnte nicht geöffnet werden. Möglicherweise ist dieser Dateiendung keine Anwendung zugeordnet oder Sie haben nicht die Rechte, die Datei zu öffnen.",
         L"The file could not be opened. May be no application is associatet to this fileextension or you dont have the rights to open the file.",
         L"Le fichier n'a pas pu être ouvert. Peut-être qu'aucune application n'est associée à cette extension ou que vous n'avez pas les droits pour ouvrir le fichier."},
    {16, L"Datei kann nicht geöffnet werden", L"Can't open file", L"Impossible d'ouvrir le fichier"},
    {17, L"Die Datei konnte nicht gespeichert werden. Möglicherweise fehlen Ihnen die nötigen Zugriffsrechte oder die Datei ist schreibgeschützt.",
         L"The file could not be saved. May be you dont have propper accass rights or the file is readonly.",
         L"Le fichier n'a pas pu être enregistré. Peut-être n'avez-vous pas les droits d'accès nécessaires ou le fichier est en lecture seule."},
    {18, L"Die Datei konnte nicht gespeichert werden.",
         L"File could not be saved.",
         L"Le fichier n'a pas pu être enregistré."},
    {19, L"Diese Datei existiert nicht mehr.", L"This file does not exist any more.", L"Ce fichier n'existe plus."},
    {20, L"Datei existiert nicht", L"File doesn't exist", L"Le fichier n'existe pas"},
    {21, L"Die Datei kann nicht geöffnet werden. Möglicherweise haben Sie nicht die nötigen Rechte, um die Datei zu öffnen.",
         L"Unable to open file. May be you hav not the required rights to open the file.",
         L"Impossible d'ouvrir le fichier. Peut-être n'avez-vous pas les droits nécessaires pour ouvrir le fichier."},
    {22, L"Möchten Sie die Datei \"{PLACEHOLDER}\" jetzt wirklich senden?",
         L"Do you really want to send the file \"{PLACEHOLDER}\" now?",
         L"Voulez-vous vraiment envoyer le fichier \"{PLACEHOLDER}\" maintenant ?"},
    {23, L"Datei senden?", L"Send file?", L"Envoyer le fichier ?"},
    {24, L"Die Datei \"{PLACEHOLDER}\" existiert nicht.",
         L"The file \"{PLACEHOLDER}\" does not exist.",
         L"Le fichier \"{PLACEHOLDER}\" n'existe pas."},
    {25, L"Möchten Sie die Datei \"{PLACEHOLDER}\" jetzt wirklich an alle Benutzer senden? Die Datei wäre auch für Benutzer sichtbar, die später beitreten.",
         L"Do you really want to send the file \"{PLACEHOLDER}\" to all users now? The file would also be visible to users joining later."},
    {26, L"Datei an alle Teilnehmer senden", L"Send file to all participants"},
    {27, L"Diese Meldung nicht mehr anzeigen.", L"Dont show this message again."},
};

// 0 to 6 are messages that name a failed list view call; they go through everywhere, so they read
// the same in each of the five languages and can be searched for in a log whatever the user's
// language. 7 to 13 are ordinary labels in German, English and French, and are empty in Spanish
// and Russian. 7 and 13 are equal texts under two numbers.
constexpr entry list_view_entries[] = {
    everywhere(0, L"ListView::set_text_of(): item not found!"),
    everywhere(1, L"ListView::remove(hwnd):ListView_DeleteItem failed!"),
    everywhere(2, L"ListView::remove(hwnd):workarround failed => count is zero!"),
    everywhere(3, L"ListView::set_column_width: specified column out of range"),
    everywhere(4, L"ListView::set_column_width: ListView_SetColumnWidth failed!"),
    everywhere(5, L"ListView::get_column:ListView_GetColumn failed!"),
    everywhere(6, L"ListView::set_column:ListView_SetColumn failed!"),
    {7, L"Benutzername", L"Username", L"Nom d'utilisateur"},
    {8, L"Benutzer entfernen.", L"Kick user.", L"Exclure l'utilisateur."},
    {9, L"Maus des Benutzers anzeigen.", L"Show mouse of user.", L"Afficher la souris de l'utilisateur."},
    {10, L"Maus des Benutzers ausblenden", L"Hide mouse of user", L"Masquer la souris de l'utilisateur"},
    {11, L"Dateiname", L"Filename", L"Nom du fichier"},
    {12, L"Dateigröße", L"Filesize", L"Taille du fichier"},
    {13, L"Benutzername", L"Username", L"Nom d'utilisateur"},
};

// A single row, which error_occurred_text asks for by the fixed index 0. Further rows could be
// added, but that function takes no index and would not reach them.
constexpr entry error_occurred_entries[] = {
    {0, L"Ein Fehler ist aufgetreten.", L"An error occured.", L"Une erreur s'est produite."},
};

// 0 only recommends the update, 1 demands it. The table does not decide between them: the caller
// picks the number, so exchanging the two rows' numbers would tell users the opposite of what
// applies.
constexpr entry update_dialog_entries[] = {
    {0, L"Eine neuere Version dieses Programms ist verfügbar. Eine Aktualisierung wird empfohlen.",
        L"A newer version of this program is availible. It is recommend to update.",
        L"Une version plus récente de ce programme est disponible. Il est recommandé de faire la mise à jour."},
    {1, L"Eine neuere Version dieses Programms ist verfügbar. Sie müssen auf die neuere Version aktualisieren.",
        L"A newer version of this program is availible. You have to update to the newer version.",
        L"Une version plus récente de ce programme est disponible. Vous devez passer à la nouvelle version."},
    {2, L"Jetzt aktualisieren", L"Update now", L"Mettre à jour maintenant"},
    {3, L"Weiter", L"Continue", L"Continuer"},
    {4, L"Aktualisierung", L"Update", L"Mise à jour"},
};

// shown in German whatever the language
constexpr entry switch_view_request_entries[] = {
    {0, L"Der Moderator möchte, dass alle Teilnehmer Ihren Bildschirminhalt sehen!\n\nWenn Sie das nicht wollen, klicken sie auf \"Abbrechen\".\n\nSie können einzelne Applikationen auswählen oder Ihren gesamten Bildschirm zeigen.", nullptr},
    {1, L"Alles zeigen", nullptr},
    {2, L"Auswählen", nullptr},
    {3, L"Abbrechen", nullptr},
    {4, L"Blickrichtungswechsel annehmen?", nullptr},
    {5, L"Die Sitzung wird vom Gastgeber aufgezeichnet!", nullptr},
};

// 1 and 2 have no row, so connect_error_text(1) is an empty string and not the general message at
// 0; a caller that wants the general one for unknown numbers has to ask for 0 itself. Ten rows
// build a group of 12. The minute named in 8 is wording only, and whatever does the blocking must
// agree with it.
constexpr entry connect_error_entries[] = {
    {0, L"Ein Fehler ist aufgetreten!", L"An error occured!", L"Une erreur s'est produite !"},
    {3, L"Kein Sitzungsserver verfügbar, der die Anforderungen erfüllt!",
        L"No sessionserver aveilible, that meets the requirements!",
        L"Aucun serveur de session disponible ne répond aux exigences !"},
    {4, L"Die Sitzung existiert nicht!", L"Session does not exist!", L"La session n'existe pas !"},
    {5, L"Die Sitzung ist voll!", L"Session full!", L"La session est complète !"},
    {6, L"Die Sitzung ist geschlossen!", L"Session closed!", L"La session est fermée !"},
    {7, L"Falsches Passwort eingegeben!", L"Wrong password entered!", L"Mot de passe incorrect !"},
    {8, L"Sie haben zu oft ein falsches Passwort eingegeben. Sie müssen eine Minute warten, bevor Sie es erneut versuchen können!",
        L"You have typed in wrong passwort to ofter. You have to wait a minute before you can try again!",
        L"Vous avez saisi trop souvent un mot de passe incorrect. Vous devez attendre une minute avant de pouvoir réessayer !"},
    {9, L"Es wurde ein ungültiges Zertifikat erkannt. Die Verbindung wird aus Sicherheitsgründen abgebrochen!",
        L"An Invalid certificate was detected. The connection is aborted doe to security issues!",
        L"Un certificat non valide a été détecté. La connexion est interrompue pour des raisons de sécurité !"},
    {10, L"Sie wurden aus der Sitzung ausgeschlossen!",
         L"You have been closed out from the session!",
         L"Vous avez été exclu de la session !"},
    {11, L"Ihre Internetverbindung ist zu langsam. Sie wurden aus der Sitzung ausgeschlossen!",
         L"Your internet connection is too slow. You have been closed out from the session!",
         L"Votre connexion Internet est trop lente. Vous avez été exclu de la session !"},
};

// Runs from 0 to 7; 5, 6 and 7 have no French text. 3 quotes the label at 4 in all three languages
// ("Senden", "Send", "Envoyer"), so a new label there also needs a new sentence here. Quotation
// marks inside a text are escaped and arrive as plain marks.
constexpr entry outgoing_link_dialog_entries[] = {
    {0, L"Ungültige URL", L"Invalid URL", L"URL non valide"},
    {1, L"Sie haben einen ungültigen Link eingegeben. Bitte korrigieren Sie die URL.",
        L"You have entered an invalid link. Please correct the URL.",
        L"Vous avez saisi un lien non valide. Veuillez corriger l'URL."},
    {2, L"Link senden", L"Send Link", L"Envoyer un lien"},
    {3, L"Bitte geben Sie den Link ein, den Sie an Ihre Teilnehmer senden möchten, und klicken Sie auf \"Senden\".",
        L"Please enter the Link, you want to send to your participants and click \"Send\".",
        L"Veuillez saisir le lien que vous souhaitez envoyer à vos participants et cliquer sur \"Envoyer\"."},
    {4, L"Senden", L"Send", L"Envoyer"},
    {5, L"Möchten Sie den Link wirklich an alle Teilnehmer senden? Benutzer, die der Sitzung später beitreten, sehen ihn ebenfalls.",
        L"Do you really want to send the link to all participants? Users who join the session later will see it either."},
    {6, L"Link an alle Teilnehmer senden", L"Send link to all participants"},
    {7, L"Diese Meldung nicht mehr anzeigen.", L"Dont show this message again."},
};

// 0 is the short question and 1 the full sentence, both in German, English and French. Callers
// pick them by number, so exchanging the numbers would exchange the two texts without any error
// from the compiler.
constexpr entry delete_file_entries[] = {
    {0, L"Datei löschen?", L"Delete file?", L"Supprimer le fichier ?"},
    {1, L"Möchten Sie die Datei wirklich löschen?",
        L"Do you really want to delete the file?",
        L"Voulez-vous vraiment supprimer le fichier ?"},
};

// The address at 2 goes through everywhere, so it is there even in Spanish and Russian, where 0
// and 1 are empty. It comes from the constant above, which is the one place to change it.
constexpr entry close_session_dialog_entries[] = {
    {0, L"Die Sitzung wurde beendet.", L"The Session has been closed.", L"La session a été fermée."},
    {1, L"Erneut verbinden", L"Reconnect", L"Se reconnecter"},
    everywhere(2, maker_web_address),
};

// Only 0 to 4 have a French text; 5 to 18 are empty in French. Some sentences quote labels held in
// the common group: 1 repeats "Cancel" from common text 4, and 13 repeats "Yes" from common text
// 2, each in the matching language. 8 and 10 are equal texts, but 7 and 9, which stand before
// them, differ in wording, so the four numbers are not two copies of one pair.
constexpr entry switch_view_entries[] = {
    {0, L"Blickrichtungswechsel abbrechen", L"Abort switched view", L"Interrompre la vue inversée"},
    {1, L"Klicken Sie auf \"Abbrechen\", um den Blickrichtungswechsel abzubrechen.",
        L"Press \"Cancel\" to abort switched view.",
        L"Cliquez sur \"Annuler\" pour interrompre la vue inversée."},
    {2, L"Ja, ich möchte meinen Bildschirm jetzt zeigen",
        L"Yes, i want to show my screen now",
        L"Oui, je veux montrer mon écran maintenant"},
    {3, L"Der Moderator fragt Sie, ob Ihr Bildschirm allen Teilnehmern der Sitzung gezeigt werden soll.\n\nMöchten Sie Ihren Bildschirm allen Teilnehmern zeigen?",
        L"The Presentator asks you, whether your screen should be shown to all participants of the session.\n\nDo you want to show your screen all participants?",
        L"Le présentateur vous demande si votre écran doit être montré à tous les participants de la session.\n\nVoulez-vous montrer votre écran à tous les participants ?"},
    {4, L"Blickrichtungswechsel annehmen?", L"Accept switchview?", L"Accepter l'inversion de la vue ?"},
    {5, L"Der zeigende Gast hat den Blickrichtungswechsel abgebrochen. Klicken Sie auf \"OK\", um Ihren Desktop wieder zu zeigen.",
        L"The switchview has been aborted by the showing guest. Press \"OK\" to show your Desktop again."},
    {6, L"Blickrichtungswechsel vom Gast abgebrochen", L"Switchview aborted by guest"},
    {7, L"Der Moderator hat den Blickrichtungswechsel abgebrochen. Ihr Desktop ist für die anderen nicht mehr sichtbar",
        L"The Presentator has aborted the switchview. Your desktop could not be seen by the others anymore"},
    {8, L"Blickrichtungswechsel vom Moderator abgebrochen", L"Switchview aborted by presentator"},
    {9, L"Der Moderator hat den Blickrichtungswechsel abgebrochen. Ihr Desktop wird den anderen nicht mehr gezeigt",
        L"The Presentator has aborted the switchview. Your desktop will not be shown to the othern"},
    {10, L"Blickrichtungswechsel vom Moderator abgebrochen", L"Switchview aborted by presentator"},
    {11, L"Der Gast hat Ihre Anfrage zum Blickrichtungswechsel abgelehnt. Klicken Sie auf \"OK\", um Ihren Desktop wieder zu zeigen.",
         L"The guest rejected your switchview request. Press \"OK\" to show your Desktop again."},
    {12, L"Blickrichtungswechsel abgelehnt", L"Switchview rejected"},
    {13, L"Möchten Sie den Blickrichtungswechsel wirklich beenden? Sobald Sie auf \"Ja\" klicken, wird Ihr Desktop wieder allen Gästen gezeigt.",
         L"Do you realy want to quit the switchview. As soon as you click \"Yes\", your Desktop is shown again to all guests."},
    {14, L"Blickrichtungswechsel beenden", L"Quit switched view"},
    {15, L"Möchten Sie Ihren gesamten Desktop zeigen oder auswählen, welche Anwendungen übertragen werden sollen?",
         L"Do you want to show your hole Desktop or do you like to chosse which applications should be transmitted?"},
    {16, L"Alles zeigen?", L"Show all?"},
    {17, L"Alles zeigen", L"Show all"},
    {18, L"Auswählen", L"Choose"},
};

// Runs from 0 to 12; only 6 has no French text. 8 and 12 merely name key combinations ("Strg+Z" in
// German, "Ctrl+Z" otherwise); changing them does not change which keys work, so they must follow
// the code that handles the keys. 4 and 10, and likewise 5 and 11, are equal texts under separate
// numbers, and an edit to one leaves the other as it was.
constexpr entry guest_navigation_entries[] = {
    {0, L"Vollbild einschalten", L"Enable Fullscreen", L"Activer le plein écran"},
    {1, L"Vollbild ausschalten", L"Disable Fullscreen", L"Désactiver le plein écran"},
    {2, L"Vergrößern", L"Zoom in", L"Zoom avant"},
    {3, L"Verkleinern", L"Zoom out", L"Zoom arrière"},
    {4, L"Dateien anzeigen", L"Show files", L"Afficher les fichiers"},
    {5, L"Beenden", L"Quit", L"Quitter"},
    {6, L"Blickrichtungswechsel beenden", L"Quit switchview"},
    {7, L"Zoom", L"Zoom", L"Zoom"},
    {8, L"Strg+Z", L"Ctrl+Z", L"Ctrl+Z"},
    {9, L"Vollbildmodus", L"Fullscreenmode", L"Mode plein écran"},
    {10, L"Dateien anzeigen", L"Show files", L"Afficher les fichiers"},
    {11, L"Beenden", L"Quit", L"Quitter"},
    {12, L"Strg+X", L"Ctrl+X", L"Ctrl+X"},
};

// All three rows have German, English and French. 0 and 1 ask before the copy; 2 reports that the
// clipboard could not be used because another program holds it, so it fits that one cause and not
// other failures.
constexpr entry incoming_clipboard_dialog_entries[] = {
    {0, L"Möchten Sie die empfangenen Daten in die Zwischenablage kopieren?",
        L"Do you like to copy the received data into the clipboard?",
        L"Voulez-vous copier les données reçues dans le presse-papiers ?"},
    {1, L"Daten in die Zwischenablage kopieren?",
        L"Copy data into Clipboard?",
        L"Copier les données dans le presse-papiers ?"},
    {2, L"Die Daten konnten nicht in die Zwischenablage kopiert werden, da ein anderes Programm sie belegt.",
        L"The data could not be copied into the clipboard because another program holds it.",
        L"Les données n'ont pas pu être copiées dans le presse-papiers, un autre programme l'occupe."},
};

// Runs from 0 to 4, complete in German, English and French. 0 ends in a colon and holds no place
// for the link itself, so the link has to be shown apart from this text. 3 is a full sentence and
// 4 its short form.
constexpr entry incoming_link_dialog_entries[] = {
    {0, L"Der Moderator hat Ihnen folgenden Link gesendet:",
        L"The presentatoe has sent you the following link:",
        L"Le présentateur vous a envoyé le lien suivant :"},
    {1, L"Möchten Sie den Link in Ihrem Standardbrowser öffnen?",
        L"Do you want to open the link with your default browser?",
        L"Voulez-vous ouvrir le lien dans votre navigateur par défaut ?"},
    {2, L"Link öffnen?", L"Open link?", L"Ouvrir le lien ?"},
    {3, L"Der Link ist ungültig.", L"The Link is invalid.", L"Le lien n'est pas valide."},
    {4, L"Link ungültig", L"Link invalid", L"Lien non valide"},
};

// 4, 5 and 6 have no French text, so a French caller gets empty strings for them. 3 quotes the
// label at 1 in each of its languages, as the outgoing link texts do with theirs; the two labels
// are separate rows and have to be changed separately.
constexpr entry outgoing_clipboard_dialog_entries[] = {
    {0, L"Zwischenablage senden", L"Send Clipboard", L"Envoyer le presse-papiers"},
    {1, L"Senden", L"Send", L"Envoyer"},
    {2, L"Die Zwischenablage enthält keine sendbaren Daten",
        L"The Clipboard does not contain sendably data",
        L"Le presse-papiers ne contient aucune donnée à envoyer"},
    {3, L"Bitte geben Sie den Text ein, den Sie senden möchten, und klicken Sie auf \"Senden\".",
        L"Please enter the text, you want to send and press \"Send\".",
        L"Veuillez saisir le texte que vous souhaitez envoyer et cliquer sur \"Envoyer\"."},
    {4, L"Möchten Sie den Inhalt der Zwischenablage wirklich an alle Teilnehmer senden? Benutzer, die der Sitzung später beitreten, können ihn ebenfalls sehen.",
        L"Do you really want to send the content of the clipboard to all participants? Users who join the session later will be able to see it either."},
    {5, L"Inhalt der Zwischenablage an alle Teilnehmer senden", L"Send clipboard content to all participants"},
    {6, L"Diese Meldung nicht mehr anzeigen.", L"Dont show this message again."},
};

// Runs from 0 to 12, complete in German, English and French. 1 quotes "Ok" in the spelling of
// common text 1. Its line breaks are part of the text: two of them make an empty line, and the
// blank after the last single break is kept as written. The checks behind 8, 9 and 10 are not made
// here; the rows only word their outcome.
constexpr entry proxy_dialog_entries[] = {
    {0, L"Netzwerkeinstellungen", L"Networksettings", L"Paramètres réseau"},
    {1, L"Alle Versuche, eine Verbindung zum Internet herzustellen, sind fehlgeschlagen!\n\nWenn Sie eine Firewall verwenden, stellen Sie sicher, dass das Programm nicht blockiert wird.\n Wird die Internetverbindung über einen Proxy hergestellt, geben Sie die richtigen Proxyeinstellungen ein und klicken Sie auf \"Ok\".",
        L"All tries to connect the Internet failed!\n\nIf you use a firewall ensure, that you have not blocked the program.\n If the internetconnection is established through a proxy, enter the correct proxysettings and press \"Ok\".",
        L"Toutes les tentatives de connexion à Internet ont échoué !\n\nSi vous utilisez un pare-feu, assurez-vous que le programme n'est pas bloqué.\n Si la connexion Internet passe par un proxy, saisissez les bons paramètres de proxy et cliquez sur \"Ok\"."},
    {2, L"Proxy-IP", L"Proxy IP", L"IP du proxy"},
    {3, L"Proxy-Port", L"Proxy Port", L"Port du proxy"},
    {4, L"Benutzername", L"Username", L"Nom d'utilisateur"},
    {5, L"Passwort", L"Password", L"Mot de passe"},
    {6, L"Domäne", L"Domain", L"Domaine"},
    {7, L"Proxyeinstellungen auslesen", L"Read proxysettings", L"Lire les paramètres du proxy"},
    {8, L"Sie müssen eine gültige IP eingeben.",
        L"You have to enter a valid IP.",
        L"Vous devez saisir une adresse IP valide."},
    {9, L"Sie müssen einen gültigen Port eingeben.",
        L"You have to enter a valid port.",
        L"Vous devez saisir un port valide."},
    {10, L"Die angegebenen Werte sind ungültig. Bitte korrigieren Sie Ihre Einstellungen.",
         L"The given values are invalid. Please correct your settings.",
         L"Les valeurs indiquées ne sont pas valides. Veuillez corriger vos paramètres."},
    {11, L"Möchten Sie die Proxyeinstellungen speichern?",
         L"Do you like to save the proxy settings?",
         L"Voulez-vous enregistrer les paramètres du proxy ?"},
    {12, L"Proxyeinstellungen speichern?", L"Save proxy settings?", L"Enregistrer les paramètres du proxy ?"},
};

// 1 equals the single text of the receiving data group in all three languages. They are separate
// rows, so a new wording has to be entered in both if they are to stay alike.
constexpr entry receive_buffer_dialog_entries[] = {
    {0, L"Bitte warten Sie einen Moment, während Daten empfangen werden.",
        L"Pleace wait a moment, while receiving data.",
        L"Veuillez patienter un instant pendant la réception des données."},
    {1, L"Daten werden empfangen", L"Receiving data", L"Réception des données"},
};

// 1 ends in a colon and a blank, so a name can be appended without a separator; trimming the blank
// would join the two. In French the text also has a blank before the colon.
constexpr entry user_joined_dialog_entries[] = {
    {0, L"Neue Teilnehmer sind der Sitzung beigetreten",
        L"New participants have joined the session",
        L"De nouveaux participants ont rejoint la session"},
    {1, L"Neuer Benutzer: ", L"New user: ", L"Nouvel utilisateur : "},
};

// Holds 0 and 1, so an index of 2 or a negative one gives an empty string from text_of. The label
// at 1 equals common text 6 in all three languages but is stored on its own.
constexpr entry leave_session_entries[] = {
    {0, L"Möchten Sie die Sitzung wirklich verlassen?",
        L"Do you really want to leave the session?",
        L"Voulez-vous vraiment quitter la session ?"},
    {1, L"Beenden", L"Quit", L"Quitter"},
};

// One row for receiving_data_text, which passes the fixed index 0. It must keep that index: moved
// to 1, the group would have two strings and the function would return the empty first one.
constexpr entry receiving_data_entries[] = {
    {0, L"Daten werden empfangen", L"Receiving data", L"Réception des données"},
};

// One row, read with the fixed index 0. The main dialog has the same words at 4 in German and
// English but no French text there, so in French the two lookups differ.
constexpr entry control_monitor_entries[] = {
    {0, L"Kontrollmonitor", L"Controlmonitor", L"Moniteur de contrôle"},
};

// 0 is the full sentence and 1 its short form, in German, English and French. Neither has room for
// a cause; a caller that knows one must show it separately.
constexpr entry open_link_error_entries[] = {
    {0, L"Beim Öffnen des Links ist ein Fehler aufgetreten.",
        L"An error occured while opening link.",
        L"Une erreur s'est produite lors de l'ouverture du lien."},
    {1, L"Fehler beim Öffnen des Links", L"Error opening link", L"Erreur lors de l'ouverture du lien"},
};

// Close to 11 and 12 of the player group but with other wording, and with French texts, which the
// player rows lack. The two sets are looked up through different functions, so an edit here does
// not reach the player.
constexpr entry already_running_entries[] = {
    {0, L"Zentrova läuft bereits. Möchten Sie eine weitere Instanz von Zentrova starten?",
        L"Zentrova us already running. Do you want to start another instance of Zentrova?",
        L"Zentrova est déjà en cours d'exécution. Voulez-vous démarrer une autre instance de Zentrova ?"},
    {1, L"Zentrova läuft bereits.", L"Zentrova is already running.", L"Zentrova est déjà en cours d'exécution."},
};

// Tells apart an unknown cause while receiving (0), a break while receiving (1) and a break while
// sending (2). All of them end in a blank after the exclamation mark, which is returned with the
// text, so more words can follow directly.
constexpr entry connection_interrupted_entries[] = {
    {0, L"Die Internetverbindung wurde beim Empfangen von Daten aus unbekanntem Grund unterbrochen! ",
        L"The internet connection has been interrupted while receiving data, doe to an unknown reason! ",
        L"La connexion Internet a été interrompue pendant la réception des données pour une raison inconnue ! "},
    {1, L"Die Internetverbindung wurde beim Empfangen von Daten unterbrochen! ",
        L"The internet connection has been interrupted while receiving data! ",
        L"La connexion Internet a été interrompue pendant la réception des données ! "},
    {2, L"Die Internetverbindung wurde beim Senden von Daten unterbrochen! ",
        L"The internet connection has been interrupted while sending data! ",
        L"La connexion Internet a été interrompue pendant l'envoi des données ! "},
};

// Starts at 2: protocol_error_text(0) and protocol_error_text(1) are empty strings, and 12 rows
// build a group of 14. A caller that passes a number without a row gets no message and no error.
// 10 ends in a colon and a blank, leaving room for a reason. The 15 seconds in 7 are wording only
// and must agree with the code that does the blocking.
constexpr entry protocol_error_entries[] = {
    {2, L"Der Sitzungsserver ist vorübergehend nicht verfügbar.",
        L"The sessionserver is temporary unavailable.",
        L"Le serveur de session est temporairement indisponible."},
    {3, L"Die eingegebene Sitzungsnummer ist ungültig.",
        L"The entered sessionnumber is invalid.",
        L"Le numéro de session saisi n'est pas valide."},
    {4, L"Die maximale Anzahl an Teilnehmern ist erreicht.",
        L"The maximum Number of participants is reached.",
        L"Le nombre maximal de participants est atteint."},
    {5, L"Die Sitzung ist gesperrt", L"The session is locked", L"La session est verrouillée"},
    {6, L"Das eingegebene Passwort ist ungültig!",
        L"The entered password in invalid!",
        L"Le mot de passe saisi n'est pas valide !"},
    {7, L"Sie haben zu viele falsche Werte eingegeben. Ihre Eingaben sind aus Sicherheitsgründen für 15 Sekunden gesperrt.",
        L"You entered too many wrong values. Yout entries are blocked doe to security reasons for 15 seconds.",
        L"Vous avez saisi trop de valeurs incorrectes. Vos saisies sont bloquées pendant 15 secondes pour des raisons de sécurité."},
    {8, L"Der Server konnte nicht authentifiziert werden. Die Verbindung wird aus Sicherheitsgründen nicht hergestellt.",
        L"Unable to authorize the Server. The connection will not be established doe to security reasons.",
        L"Impossible d'authentifier le serveur. La connexion ne sera pas établie pour des raisons de sécurité."},
    {9, L"Ihre Version von Zentrova ist nicht aktuell.",
        L"Your version of Zentrova is not up to date.",
        L"Votre version de Zentrova n'est pas à jour."},
    {10, L"Die Verbindung wurde getrennt: ", L"The connection has been closed: ", L"La connexion est terminée: "},
    {11, L"Gast entfernt", L"Guest kicked", L"Invité exclu"},
    {12, L"Gastpuffer voll", L"Guest buffer full", L"Mémoire tampon de l'invité pleine"},
    {13, L"Sitzung beendet", L"Session ended", L"Session terminée"},
};

// The values count up from 0 and serve as positions, both in group_tables and in the built groups.
// The order here and the order of group_tables must therefore be the same: with two names
// exchanged in only one of the lists the code still compiles, but each of the two functions
// returns the other group's texts. A new group needs its name before group_count, its table at the
// same place in group_tables, and a lookup function.
enum group : int {
    common_group,
    recorder_group,
    player_group,
    login_dialog_group,
    main_dialog_group,
    app_choose_dialog_group,
    file_transfer_group,
    list_view_group,
    error_occurred_group,
    update_dialog_group,
    switch_view_request_group,
    connect_error_group,
    outgoing_link_dialog_group,
    delete_file_group,
    close_session_dialog_group,
    switch_view_group,
    guest_navigation_group,
    incoming_clipboard_dialog_group,
    incoming_link_dialog_group,
    outgoing_clipboard_dialog_group,
    proxy_dialog_group,
    receive_buffer_dialog_group,
    user_joined_dialog_group,
    leave_session_group,
    receiving_data_group,
    control_monitor_group,
    open_link_error_group,
    already_running_group,
    connection_interrupted_group,
    protocol_error_group,
    // Stays last, so that its value is the number of groups, now 30, and sets the size of
    // group_tables. One table too many does not compile; one too few does, and leaves a last
    // element with a null pointer and a count of 0, which builds an empty group.
    group_count
};

// A view of one table, which lets tables of different lengths stand in one array. It owns nothing;
// the pointer stays valid because the tables are constants that live as long as the program.
struct group_table {
    const entry* entries;
    // The number of rows, not of texts in the built group: for the player table it is 15, while
    // the group has 17 strings.
    std::size_t count;
};

// Takes the array by reference, so the compiler works out N from the table itself: 8 for the
// common entries. Adding a row therefore needs no count to be updated. A pointer would not be
// accepted, as its length is unknown.
template <std::size_t N> constexpr group_table table_of(const entry (&entries)[N]) { return {entries, N}; }

// in group order
constexpr group_table group_tables[group_count] = {
    table_of(common_entries),
    table_of(recorder_entries),
    table_of(player_entries),
    table_of(login_dialog_entries),
    table_of(main_dialog_entries),
    table_of(app_choose_dialog_entries),
    table_of(file_transfer_entries),
    table_of(list_view_entries),
    table_of(error_occurred_entries),
    table_of(update_dialog_entries),
    table_of(switch_view_request_entries),
    table_of(connect_error_entries),
    table_of(outgoing_link_dialog_entries),
    table_of(delete_file_entries),
    table_of(close_session_dialog_entries),
    table_of(switch_view_entries),
    table_of(guest_navigation_entries),
    table_of(incoming_clipboard_dialog_entries),
    table_of(incoming_link_dialog_entries),
    table_of(outgoing_clipboard_dialog_entries),
    table_of(proxy_dialog_entries),
    table_of(receive_buffer_dialog_entries),
    table_of(user_joined_dialog_entries),
    table_of(leave_session_entries),
    table_of(receiving_data_entries),
    table_of(control_monitor_entries),
    table_of(open_link_error_entries),
    table_of(already_running_entries),
    table_of(connection_interrupted_entries),
    table_of(protocol_error_entries),
};

// The texts of the one language in use at the moment. The outer vector is indexed by group, the
// inner one by the index of the entry. Only one language is held at a time: build_all_for replaces
// the whole content, and the tables remain the source for the next build.
struct text_groups {
    // Tells build_all whether there is still work to do. It is set after the last group has been
    // added, so a first build that ends in an exception leaves it false and the next lookup starts
    // again.
    bool built = false;
    std::vector<std::vector<std::wstring>> groups;
};

// Gives all functions here the same object. As a static inside the function it is created on the
// first call, so it exists before its first use even when that use comes from the initialisation
// of another static object. It starts out unbuilt and without groups.
text_groups& process_texts() {
    static text_groups texts;
    return texts;
}

// Turns the rows of one table into a vector in which the position is the index, so that a lookup
// needs no search. It takes two passes: the first finds the highest index, the second puts each
// text in its place. With rows 2 to 13, as in the protocol error table, 14 strings are made and 0
// and 1 stay empty. The table itself is only read.
std::vector<std::wstring> build_group(const group_table& table, int language) {
    // Starting at -1 makes a table without rows come out as an empty vector, since the size below
    // is then 0. Starting at 0 would give it one empty string.
    int highest = -1;
    for (std::size_t i = 0; i < table.count; ++i)
        if (table.entries[i].index > highest) highest = table.entries[i].index;
    // One more than the highest index, because positions count from 0: a highest index of 8 needs
    // 9 strings. All of them start empty, which is what gaps and missing languages rely on.
    std::vector<std::wstring> texts(static_cast<std::size_t>(highest + 1));
    for (std::size_t i = 0; i < table.count; ++i) {
        // There is no range check here. The language must already be a valid column number, which
        // build_all_for ensures before it calls this function.
        const wchar_t* text = table.entries[i].columns[language];
        // A string must not be assigned from a null pointer, so a missing text is skipped and its
        // place keeps the empty string. The position is inside the vector because the first pass
        // has seen the same index.
        if (text) texts[static_cast<std::size_t>(table.entries[i].index)] = text;
    }
    return texts;
}

// The common path of the lookup functions: build on first use, choose the group, check the index,
// return a copy. An example in English: protocol_error_text(5) takes the last group, which has 14
// strings, and returns "The session is locked"; 14 or -1 is outside it and gives an empty string.
// The copy stays valid when the texts are later built for another language.
std::wstring text_of(group g, int index) {
    // Must come before the group is taken below: until the first build the outer vector is empty
    // and has no element to refer to.
    build_all();
    // Only a reference, valid until the next build clears the groups; it is not kept beyond this
    // call. The position needs no check as long as the build adds a group for each value below
    // group_count.
    const std::vector<std::wstring>& texts = process_texts().groups[g];
    // an index outside the group is an empty text, never a read outside it
    if (index < 0 || static_cast<std::size_t>(index) >= texts.size()) return std::wstring();
    // Returns a string by value; a gap in the numbering or a missing translation comes out as an
    // empty string here, just as an index outside the group does above.
    return texts[static_cast<std::size_t>(index)];
}

} // namespace

// Compares the whole name with upper and lower case: L"French" gives french, while L"french" falls
// through to English. The same happens to an empty name and to L"Spanish" or L"Russian", although
// the tables have columns for those two; they can be chosen only by passing their number to
// build_all_for.
int language_from_name(const std::wstring& english_language_name) {
    if (english_language_name == L"German") return german;
    if (english_language_name == L"English") return english;
    if (english_language_name == L"French") return french;
    return english;
}

// Builds only if nothing has been built yet, so calling it before each lookup costs no more than a
// test of the flag after the first time. language_index is asked only for that first build: a
// later change of its result has no effect until build_all_for is called.
void build_all() {
    if (!process_texts().built) build_all_for(language_index());
}

// Builds all groups anew for the given language, whether or not there are texts already, so this
// is the way to switch while the program runs. Called before the first lookup, it also fixes the
// language, because build_all then finds the flag set and does not ask language_index. Strings
// handed out earlier are copies and keep the old language.
void build_all_for(int language) {
    // The number becomes a position in the five columns of each row, so a value below german or
    // above russian would read outside the array. It is replaced by English and not reported.
    if (language < german || language > russian) language = english;
    text_groups& texts = process_texts();
    // Without this, a second build would add its 30 groups behind the old ones, and lookups, which
    // use positions 0 to 29, would go on returning the previous language.
    texts.groups.clear();
    // Each group lands at the position of its table, which is how text_of finds it by the value of
    // the enum. A table without rows must still add its empty vector, or all groups after it would
    // move down by one.
    for (const group_table& table : group_tables) texts.groups.push_back(build_group(table, language));
    texts.built = true;
}

// This and the similar functions below tie one group to a public name, so callers cannot pair an
// index with the wrong group by passing a group number. The first call of one of them that goes
// through text_of builds all groups, not just its own. An index without a text gives an empty
// string, so a caller that must show something has to test for that.
std::wstring common_text(int index) { return text_of(common_group, index); }
std::wstring recorder_text(int index) { return text_of(recorder_group, index); }
std::wstring player_text(int index) { return text_of(player_group, index); }
std::wstring login_dialog_text(int index) { return text_of(login_dialog_group, index); }
std::wstring main_dialog_text(int index) { return text_of(main_dialog_group, index); }
std::wstring app_choose_dialog_text(int index) { return text_of(app_choose_dialog_group, index); }
std::wstring file_transfer_text(int index) { return text_of(file_transfer_group, index); }
std::wstring list_view_text(int index) { return text_of(list_view_group, index); }
// Takes no index, since the group has one text; the 0 must match the index written in its table.
std::wstring error_occurred_text() { return text_of(error_occurred_group, 0); }
std::wstring update_dialog_text(int index) { return text_of(update_dialog_group, index); }
// Follows the language in use like the other lookups, and the rows of this group have only German
// texts. With English built, switch_view_request_text(2) is therefore an empty string; callers
// that need the wording in any language use the next function.
std::wstring switch_view_request_text(int index) { return text_of(switch_view_request_group, index); }
// Reads the constant table directly instead of the built texts, so it neither depends on the
// language in use nor starts a build. switch_view_request_german_text(2) is "Auswählen" even while
// the other lookups return English.
std::wstring switch_view_request_german_text(int index) {
    // A linear search is enough for six rows. It compares the index and not the position, so it
    // keeps working if rows are reordered or numbers left out. Here the first row with an index
    // would win, whereas build_group keeps the last, which is one more reason to keep the numbers
    // unique.
    for (const entry& e : switch_view_request_entries)
        if (e.index == index && e.columns[german]) return e.columns[german];
    // Reached for a number without a row, negative ones included, so this function answers an
    // unknown index in the same way as text_of.
    return std::wstring();
}
std::wstring connect_error_text(int index) { return text_of(connect_error_group, index); }
std::wstring outgoing_link_dialog_text(int index) { return text_of(outgoing_link_dialog_group, index); }
std::wstring delete_file_text(int index) { return text_of(delete_file_group, index); }
std::wstring close_session_dialog_text(int index) { return text_of(close_session_dialog_group, index); }
std::wstring switch_view_text(int index) { return text_of(switch_view_group, index); }
std::wstring guest_navigation_text(int index) { return text_of(guest_navigation_group, index); }
std::wstring incoming_clipboard_dialog_text(int index) { return text_of(incoming_clipboard_dialog_group, index); }
std::wstring incoming_link_dialog_text(int index) { return text_of(incoming_link_dialog_group, index); }
std::wstring outgoing_clipboard_dialog_text(int index) { return text_of(outgoing_clipboard_dialog_group, index); }
std::wstring proxy_dialog_text(int index) { return text_of(proxy_dialog_group, index); }
std::wstring receive_buffer_dialog_text(int index) { return text_of(receive_buffer_dialog_group, index); }
std::wstring user_joined_dialog_text(int index) { return text_of(user_joined_dialog_group, index); }
std::wstring leave_session_text(int index) { return text_of(leave_session_group, index); }
// The fixed index 0 is the only row of its group; this text is also stored as 1 in the receive
// buffer group, which is read by its own function.
std::wstring receiving_data_text() { return text_of(receiving_data_group, 0); }
// Returns the only text of its group, which has a French wording, unlike the entry with the same
// German words in the main dialog group.
std::wstring control_monitor_text() { return text_of(control_monitor_group, 0); }
std::wstring open_link_error_text(int index) { return text_of(open_link_error_group, index); }
std::wstring already_running_text(int index) { return text_of(already_running_group, index); }
std::wstring connection_interrupted_text(int index) { return text_of(connection_interrupted_group, index); }
// Takes the last group before group_count. Its numbers start at 2, so 0 and 1 give empty strings
// here and not a general error text.
std::wstring protocol_error_text(int index) { return text_of(protocol_error_group, index); }

} // namespace ds::texts
