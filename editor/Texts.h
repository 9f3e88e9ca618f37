/*
 * Declares the editor's text helpers and holds its labels, notices and tooltips as pairs of UTF-8
 * literals, Spanish first. Code takes one side with pickText, which follows the current interface
 * language, or stores both with bilingualText and splits them later with pickBilingualHalf. The
 * preset notices carry a "%1" slot for the preset's name, which the preset menu code fills in
 * before showing them. The constants are inline constexpr, so each has a single definition however
 * many sources include the header.
 */
#pragma once

#include <juce_core/juce_core.h>

namespace velmora
{
/** One text in both languages, as UTF-8 literals. */
struct TextPair
{
    // Points at a string literal with static storage, so a pair owns nothing and copies freely, as
    // the content's mode arrays do; utf8 turns a null side into an empty String.
    const char* es;
    // Several pairs repeat the Spanish word (TOMS, HOLD, RMS), yet both sides are filled, since
    // pickText takes one side and never falls back to the other.
    const char* en;
};

/** Separates the Spanish half of a bilingual text from the English half. */
inline constexpr juce::juce_wchar bilingualSeparator = 0x1f;

/** A UTF-8 literal as a String; null gives an empty one. */
juce::String utf8 (const char* text);

/** Spanish, U+001F, English: how tooltips hold both languages (either half may be empty). */
juce::String bilingualText (const juce::String& spanish, const juce::String& english);
// Converts both literals from UTF-8 before joining, so accented halves such as REDUCCIÓN keep
// their letters; a null side becomes an empty half.
juce::String bilingualText (const char* spanish, const char* english);
// Joins a pair's sides, for example "BOMBO", separator, "KICK" for the kick pair;
// pickBilingualHalf gets either side back from the joined text.
juce::String bilingualText (const TextPair& text);

/** The half of a bilingual text for the language given; a text without separator is whole. */
juce::String pickBilingualHalf (const juce::String& bilingual, bool english);

/** The text of the current interface language. */
juce::String pickText (const juce::String& spanish, const juce::String& english);
// Picks the side first and converts only that one from UTF-8; a null side gives an empty String.
juce::String pickText (const char* spanish, const char* english);
// The result is a copy fixed at call time, which is why the content calls refreshTexts again after
// setEnglish to pick the labels anew.
juce::String pickText (const TextPair& text);

//==============================================================================
/** Every text the editor shows, Spanish first. */
namespace texts
{
    // Header
    inline constexpr const char* title = "VELMORA";
    // Holds a non-ASCII middle dot, so paint passes it through utf8, while the plain-ASCII title
    // beside it goes straight to drawText.
    inline constexpr const char* subtitle = "GATE · EXPANDER";
    // Drawn in the warning colour by the content's paint when warningState is 1, which
    // refreshState sets while the processor's sidechain warning is on.
    inline constexpr TextPair noSignal { "NO LLEGA SEÑAL", "NO SIGNAL ARRIVING" };
    // Drawn dimmed when warningState is 2: GENERAL mode, function DUCK, with both the SIDECHAIN
    // and EQ parameters below 0.5.
    inline constexpr TextPair duckNeedsSidechain { "DUCK NECESITA SIDECHAIN O SU EQ",
                                                   "DUCK NEEDS SIDECHAIN OR ITS EQ" };

    // Fixed button texts
    inline constexpr const char* presets = "PRESETS";
    // These fixed button texts are set once in addControls; refreshTexts, which runs on a language
    // switch, does not touch them.
    inline constexpr const char* slotA = "A";
    inline constexpr const char* slotB = "B";
    // The arrows are non-ASCII, so addControls passes both through utf8 before setting the undo
    // and redo button texts.
    inline constexpr const char* undoArrow = "↶";
    inline constexpr const char* redoArrow = "↷";
    inline constexpr const char* delta = "DELTA";
    inline constexpr const char* bypass = "BYPASS";
    inline constexpr const char* sidechain = "SIDECHAIN";
    // A non-ASCII sign like the arrows, so it must be read as UTF-8 wherever it is shown.
    inline constexpr const char* phase = "Ø";
    inline constexpr const char* eq = "EQ";
    // The language button shows pickText of this pair, so it reads "ES" while Spanish is on and
    // "EN" while English is.
    inline constexpr TextPair language { "ES", "EN" };

    // Mode buttons
    inline constexpr TextPair kick { "BOMBO", "KICK" };
    // The mode labels go into modeTexts in the order kick, snare, toms, general, and refreshState
    // treats mode value 3 as GENERAL.
    inline constexpr TextPair snare { "TAROLA", "SNARE" };
    inline constexpr TextPair toms { "TOMS", "TOMS" };
    inline constexpr TextPair general { "GENERAL", "GENERAL" };

    // Main knobs and toggles
    inline constexpr TextPair threshold { "UMBRAL", "THRESHOLD" };
    // Contains an accented letter, so it reaches the screen only through pickText or
    // bilingualText, which convert from UTF-8.
    inline constexpr TextPair reduction { "REDUCCIÓN", "REDUCTION" };
    inline constexpr TextPair boost { "SUBIDA", "BOOST" };
    inline constexpr TextPair bleed { "SANGRADO", "BLEED" };
    inline constexpr TextPair length { "LARGO", "LENGTH" };
    inline constexpr TextPair softHits { "GOLPES SUAVES", "SOFT HITS" };
    inline constexpr TextPair advanced { "AVANZADO", "ADVANCED" };
    // Starts with a space and is appended by advancedText: an open panel gives "ADVANCED ▲", a
    // closed one "ADVANCED ▼".
    inline constexpr const char* panelOpenArrow = " ▲";
    inline constexpr const char* panelClosedArrow = " ▼";

    // Advanced panel
    inline constexpr TextPair times { "TIEMPOS", "TIMES" };
    inline constexpr TextPair curve { "CURVA", "CURVE" };
    inline constexpr TextPair detectorAndRouting { "DETECTOR Y RUTA", "DETECTOR AND ROUTING" };
    inline constexpr TextPair attack { "ATAQUE", "ATTACK" };
    inline constexpr TextPair hold { "HOLD", "HOLD" };
    inline constexpr TextPair release { "RELEASE", "RELEASE" };
    inline constexpr TextPair ratio { "RATIO", "RATIO" };
    inline constexpr TextPair knee { "RODILLA", "KNEE" };
    inline constexpr TextPair tolerance { "TOLERANCIA", "TOLERANCE" };
    inline constexpr TextPair window { "VENTANA", "WINDOW" };
    inline constexpr TextPair mix { "MEZCLA", "MIX" };
    inline constexpr TextPair output { "SALIDA", "OUTPUT" };
    inline constexpr TextPair keep { "MANTENER", "KEEP" };
    inline constexpr TextPair listen { "ESCUCHAR", "LISTEN" };

    // Choice controls: labels and options
    inline constexpr TextPair function { "FUNCIÓN", "FUNCTION" };
    inline constexpr TextPair detector { "DETECTOR", "DETECTOR" };
    inline constexpr TextPair lookahead { "LOOKAHEAD", "LOOKAHEAD" };
    inline constexpr TextPair detect { "DETECTAR", "DETECT" };
    inline constexpr TextPair process { "PROCESAR", "PROCESS" };
    // Order matches the function parameter's values as refreshState reads them: 1 is DUCK, checked
    // for the sidechain warning, and 2 is BOOST, which swaps the reduction knob for the boost
    // knob.
    inline constexpr TextPair functionOptions[] { { "GATE", "GATE" }, { "DUCK", "DUCK" }, { "SUBIR", "BOOST" } };
    inline constexpr TextPair detectorOptions[] { { "PICO", "PEAK" }, { "TRANSIENTE", "TRANSIENT" }, { "RMS", "RMS" } };
    // The same digits serve both languages; the lookahead tip reads them as milliseconds.
    inline constexpr TextPair lookaheadOptions[] { { "0", "0" }, { "5", "5" }, { "10", "10" }, { "100", "100" } };
    inline constexpr TextPair routingOptions[] { { "TODO", "ALL" },
                                                 { "L", "L" },
                                                 { "R", "R" },
                                                 { "MID", "MID" },
                                                 { "SIDE", "SIDE" } };

    // Preset menu and save dialog
    inline constexpr TextPair factory { "De fábrica", "Factory" };
    // The menu's init item calls loadInitPreset; it sits after the factory presets and before the
    // user section.
    inline constexpr TextPair initPreset { "Init (valores por defecto)", "Init (default settings)" };
    // Header over the user presets, read from the user preset folder each time the menu is built.
    inline constexpr TextPair myPresets { "Mis presets", "My presets" };
    // Added as a disabled item, only when the folder lists no preset files.
    inline constexpr TextPair noneYet { "(todavía no hay ninguno)", "(none yet)" };
    // Opens the save dialog titled with saveDialogTitle, unless no platform dialog exists and the
    // folder holds an unreadable name.
    inline constexpr TextPair savePresetItem { "Guardar preset...", "Save preset..." };
    // The folder is created first; couldNotOpenFolder shows only when it then exists and the file
    // browser could not start.
    inline constexpr TextPair openPresetFolder { "Abrir la carpeta de presets", "Open the presets folder" };
    inline constexpr TextPair saveDialogTitle { "Guardar preset", "Save preset" };
    // Returned by presetNameProposal when the stored name, with slashes made dashes and trimmed,
    // is empty, "." or "..".
    inline constexpr const char* defaultPresetFileName = "Preset";

    // One-line notices about preset files: "%1" is the preset's name, the reason follows the colon
    inline constexpr TextPair couldNotLoad { "No se pudo cargar «%1»: ", "Could not load “%1”: " };
    // Filled with the name as typed when the chosen file falls outside the presets folder, and
    // with the written file's menu name when writing fails.
    inline constexpr TextPair couldNotSave { "No se pudo guardar «%1»: ", "Could not save “%1”: " };
    // A whole sentence with its own period; it has no "%1" slot and gets no reason appended.
    inline constexpr TextPair couldNotOpenFolder { "No se pudo abrir la carpeta de presets.",
                                                   "Could not open the presets folder." };
    // Shown instead of the save dialog when the platform offers no dialog and the folder holds
    // such a name; nothing is saved.
    inline constexpr TextPair unreadableNameInFolder {
        "Un archivo de la carpeta de presets tiene un nombre ilegible: cámbielo o bórrelo para guardar aquí.",
        "A file in the presets folder has an unreadable name: rename or remove it to save here."
    };
    // Asked when adding the extension produced a different file from the one the dialog checked
    // and that file already exists; "%1" becomes its menu name.
    inline constexpr TextPair replaceQuestion { "«%1» ya existe. ¿Reemplazarlo?", "“%1” already exists. Replace it?" };
    // Labels button 1 when the notice has a confirm action; otherwise button 1 reads okButton, and
    // only the replace question also gets cancelButton as 0.
    inline constexpr TextPair replaceButton { "Reemplazar", "Replace" };
    inline constexpr TextPair cancelButton { "Cancelar", "Cancel" };
    inline constexpr TextPair okButton { "Aceptar", "OK" };

    // The knobs' usage line, added to each half of their tooltips
    inline constexpr TextPair knobUsage {
        "\nArrastrar · Shift + arrastrar = fino · rueda = un paso · doble clic = escribir el valor",
        "\nDrag · Shift + drag = fine · wheel = one step · double-click = type the value"
    };
} // namespace texts

/** Tooltips, Spanish first; controls store them with bilingualText. */
namespace tips
{
    // Main content
    inline constexpr TextPair threshold {
        "Donde actúa. GATE baja lo que queda por debajo; DUCK baja lo que pasa por encima; SUBIR sube lo que pasa por encima.",
        "Where it acts. GATE lowers what stays below it; DUCK lowers what goes over it; BOOST raises what goes over it."
    };
    // Shown on reductionKnob, which refreshState hides in GENERAL with function 2, the case where
    // the boost knob and its tip take that place.
    inline constexpr TextPair reduction {
        "Lo más que baja la señal en GATE y en DUCK. Al mínimo es silencio real. En SUBIR, su sitio lo ocupa SUBIDA.",
        "The most the signal goes down in GATE and DUCK. At the bottom it is true silence. In BOOST, BOOST takes its place."
    };
    // The boost knob is added hidden and shown only when refreshState finds GENERAL with function
    // 2.
    inline constexpr TextPair boost { "En SUBIR, lo más que sube la señal sobre el umbral.",
                                      "In BOOST, the most the signal rises above the threshold." };
    // refreshState disables the bleed knob in GENERAL, which matches "drum modes only".
    inline constexpr TextPair bleed {
        "Cuánto antes cierran los agudos que los graves en la caída. Solo en los modos de batería.",
        "How much sooner the highs close than the lows during the decay. Drum modes only."
    };
    // The length knob is disabled in GENERAL as well, by the same check as bleed.
    inline constexpr TextPair length { "Duración de la caída tras cada golpe. Solo en los modos de batería.",
                                       "Length of the decay after each hit. Drum modes only." };
    // Set on curvaView in addControls; that view shows only in GENERAL, with the band view in its
    // place in the drum modes.
    inline constexpr TextPair curveView {
        "La curva de la función: abajo lo que entra, a la izquierda lo que sale. El punto es el nivel de ahora.",
        "The curve of the function: what comes in along the bottom, what comes out on the left. The dot is the level now."
    };
    // Goes into modeTips at index 0, so mode button 0 carries it; the order must stay in step with
    // modeTexts.
    inline constexpr TextPair kick { "Para bombo: abre con sus golpes y cierra por bandas.",
                                     "For kick: its hits open it and it closes band by band." };
    inline constexpr TextPair snare {
        "Para tarola: abre con sus golpes, deja fuera el bombo sangrado y cierra por bandas.",
        "For snare: its hits open it, kick bleed stays out, and it closes band by band."
    };
    inline constexpr TextPair toms { "Para toms: abre con sus golpes y cierra por bandas.",
                                     "For toms: their hits open it and it closes band by band." };
    inline constexpr TextPair general { "Para cualquier fuente: función, tiempos y curva a mano.",
                                        "For any source: function, times and curve by hand." };
    // The presets button's text itself changes to the current preset's name, and falls back to
    // PRESETS when there is no name.
    inline constexpr TextPair presets { "Presets: los de fábrica, Init, los tuyos, guardar y abrir la carpeta.",
                                        "Presets: factory ones, Init, yours, save and open the folder." };
    inline constexpr TextPair slotA { "Ajuste A (para comparar con B)", "Setting A (to compare with B)" };
    inline constexpr TextPair slotB { "Ajuste B: empieza como A", "Setting B: starts as A" };
    // keyPressed matches this: Ctrl+Z undoes, and both Ctrl+Y and Ctrl+Shift+Z redo, though the
    // redo tip names only Ctrl+Y.
    inline constexpr TextPair undo { "Deshacer (Ctrl + Z)", "Undo (Ctrl + Z)" };
    inline constexpr TextPair redo { "Rehacer (Ctrl + Y)", "Redo (Ctrl + Y)" };
    inline constexpr TextPair delta { "DELTA: escuchar solo lo que Velmora quita.",
                                      "DELTA: listen only to what Velmora takes away." };
    inline constexpr TextPair bypass { "Deja pasar la señal sin tocarla, con la misma latencia.",
                                       "Lets the signal through untouched, with the same latency." };
    inline constexpr TextPair language { "Idioma de la interfaz", "Interface language" };
    // Adjacent literals join at compile time, so the space ending the first piece of each side is
    // what separates the sentences.
    inline constexpr TextPair sidechain {
        "Apagado: escucha la propia señal. Encendido: escucha la entrada de sidechain. Sin nada conectado, avisa en rojo "
        "y usa la propia señal. Conectada pero muda 2 s con la pista sonando, avisa en rojo y sigue escuchando ese silencio.",
        "Off: it listens to its own signal. On: it listens to the sidechain input. With nothing connected, it warns in red "
        "and uses its own signal. Connected but silent for 2 s while the track plays, it warns in red and keeps listening "
        "to that silence."
    };
    // refreshState disables the soft hits button in GENERAL, as the tip says.
    inline constexpr TextPair softHits {
        "Deja pasar los golpes flojos del propio instrumento. Solo en los modos de batería.",
        "Lets the instrument's own soft hits through. Drum modes only."
    };
    inline constexpr TextPair advanced { "Abre los tiempos, la curva, el detector y la EQ del sidechain.",
                                         "Opens the times, the curve, the detector and the sidechain EQ." };

    // Advanced panel
    inline constexpr TextPair attack {
        "Lo que tarda en abrir. En los modos de batería no actúa: abre el golpe.",
        "How long it takes to open. It does not act in the drum modes: the hit opens it."
    };
    // Split across literals like the sidechain tip; each piece before the last ends in a space so
    // the joined sentences do not run together.
    inline constexpr TextPair hold {
        "Tiempo mínimo abierto, contado desde la apertura. Con MANTENER cuenta tras la caída de la señal. "
        "En los modos de batería no actúa.",
        "Minimum time open, counted from the opening. With KEEP it counts after the signal falls. "
        "It does not act in the drum modes."
    };
    inline constexpr TextPair release {
        "Lo que tarda en cerrar. En los modos de batería no actúa: manda LARGO.",
        "How long it takes to close. It does not act in the drum modes: LENGTH takes over."
    };
    inline constexpr TextPair ratio {
        "Cuánto baja por cada dB que la señal pasa del umbral. Alto: gate. Bajo: expander. En los modos de batería no actúa.",
        "How much it lowers for each dB past the threshold. High: gate. Low: expander. It does not act in the drum modes."
    };
    inline constexpr TextPair boostRatio {
        "En SUBIR, cuánto sube por cada dB sobre el umbral. En los modos de batería no actúa.",
        "In BOOST, how much it rises for each dB above the threshold. It does not act in the drum modes."
    };
    inline constexpr TextPair knee { "Suaviza la entrada en el umbral. En los modos de batería no actúa.",
                                     "Softens the way into the threshold. It does not act in the drum modes." };
    inline constexpr TextPair tolerance {
        "Ya abierto, deja bajar la señal estos dB antes de cerrar. Solo en GATE. En los modos de batería no actúa.",
        "Once open, lets the signal fall this many dB before closing. GATE only. It does not act in the drum modes."
    };
    inline constexpr TextPair window { "Ventana del detector RMS. En los modos de batería no actúa.",
                                       "Window of the RMS detector. It does not act in the drum modes." };
    inline constexpr TextPair mix { "Mezcla de la señal procesada con la original.",
                                    "Blend of the processed signal with the original." };
    inline constexpr TextPair output { "Ganancia final.", "Final gain." };
    inline constexpr TextPair function {
        "GATE baja bajo el umbral. DUCK baja sobre el umbral. SUBIR sube sobre el umbral. En los modos de batería no actúa.",
        "GATE lowers below the threshold. DUCK lowers above it. BOOST raises above it. It does not act in the drum modes."
    };
    // Only the English side is split into two literals; both sides join into one line of text
    // each.
    inline constexpr TextPair detector {
        "Cómo se mide el nivel: el pico, solo los ataques o la media. En los modos de batería no actúa: cada modo tiene su detector.",
        "How the level is measured: the peak, only the attacks, or the average. It does not act in the drum modes: "
        "each mode has its own detector."
    };
    inline constexpr TextPair lookahead {
        "Milisegundos que se adelanta para no comerse el ataque. Es latencia. En los modos de batería no actúa: llevan el suyo.",
        "Milliseconds it looks ahead so the attack is not lost. It adds latency. It does not act in the drum modes: "
        "they use their own."
    };
    inline constexpr TextPair detect { "Qué parte del estéreo escucha el detector.",
                                       "Which part of the stereo image the detector listens to." };
    inline constexpr TextPair process { "Qué parte del estéreo se procesa.",
                                        "Which part of the stereo image is processed." };
    // KEEP is the label that the hold tip refers to by name, so renaming either text means
    // checking the other.
    inline constexpr TextPair keep {
        "El hold cuenta tras la caída: vuelve a empezar mientras la señal siga sobre el umbral. En los modos de batería no actúa.",
        "The hold counts after the fall: it starts again for as long as the signal stays above the threshold. "
        "It does not act in the drum modes."
    };
    inline constexpr TextPair phase { "Invierte la fase de lo procesado.",
                                      "Inverts the phase of the processed signal." };
    inline constexpr TextPair eq { "Enciende el EQ del sidechain.", "Turns the sidechain EQ on." };
    // The processor's listenDetector flag is turned off whenever syncAdvancedPanel closes the
    // panel.
    inline constexpr TextPair listen { "Escuchar lo que oye el detector, después del EQ.",
                                       "Listen to what the detector hears, after the EQ." };
} // namespace tips
} // namespace velmora
