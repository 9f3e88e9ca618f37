/*
 * Tests AvanzadoPanel on a processor with a chosen main layout and a stereo sidechain. The tests
 * cover the control layout, each control driving its own parameter, enablement by mode, function,
 * detector and bus layout, the LISTEN flag and its effect on audio, texts in both languages, and
 * painted states. PanelRig sets the buses before building the panel, shows the panel on screen,
 * and writes parameters through set, which calls refresh so the panel shows the new state.
 * ListenRig adds a prepared processor with fixed main and key signals, running one block at a
 * time. Clicks and wheel events go to control centres converted into panel coordinates.
 */
#include "ViewTestSupport.h"

#include "editor/AvanzadoPanel.h"

#include <cmath>

using namespace velmora;
using namespace velmora::viewtest;

namespace
{
using Layout = juce::AudioProcessor::BusesLayout;

// Two inputs, main then sidechain, and one output shaped like the main input.
Layout makeLayout (juce::AudioChannelSet main, juce::AudioChannelSet side)
{
    Layout l;
    l.inputBuses.add (main);
    l.inputBuses.add (side);
    l.outputBuses.add (main);
    return l;
}

/** The panel in a real window of its own size. */
struct PanelRig
{
    explicit PanelRig (juce::AudioChannelSet main = juce::AudioChannelSet::stereo())
    {
        // The layout must be accepted before the panel is built.
        EXPECT_TRUE (processor.setBusesLayout (makeLayout (main, juce::AudioChannelSet::stereo())));
        panel = std::make_unique<AvanzadoPanel> (processor);
        screen = std::make_unique<OnScreen> (*panel);
        mouse = std::make_unique<Mouse> (*panel);
    }

    // Everything that refers to the panel goes before the panel itself, and the processor is
    // destroyed last. This is the same order as reverse declaration, written out.
    ~PanelRig()
    {
        mouse.reset();
        screen.reset();
        panel.reset();
    }

    void set (const char* id, float value)
    {
        setParameterPlain (processor, id, value);
        // The panel takes in parameter and layout changes when it is refreshed.
        panel->refresh();
    }

    juce::Point<float> centreOf (juce::Component& c) const
    {
        // Converts the centre of any descendant, such as a segment inside an Eleccion, into the
        // panel's coordinates for the mouse driver.
        return panel->getLocalPoint (&c, c.getLocalBounds().getCentre().toFloat());
    }

    void clickOn (juce::Component& c) { mouse->click (centreOf (c)); }

    /** The panel as the content shows it: over the editor's background. */
    juce::Image picture (float scale = 1.0f) const
    {
        // Both the image size and the drawing are scaled. At 2.0 the 872 x 252 panel becomes a
        // 1744 x 504 image.
        juce::Image image (juce::Image::ARGB, juce::roundToInt (panel->getWidth() * scale),
                           juce::roundToInt (panel->getHeight() * scale), true);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        // The panel paints over the editor's background, so filling it first shows translucent
        // parts as they appear in the editor.
        g.fillAll (Palette::background);
        panel->paintEntireComponent (g, true);
        return image;
    }

    VelmoraAudioProcessor processor;
    std::unique_ptr<AvanzadoPanel> panel;
    std::unique_ptr<OnScreen> screen;
    std::unique_ptr<Mouse> mouse;
};

// Returns the index of the first toggled segment, or -1 when none is lit.
int litSegment (Eleccion& choice)
{
    for (int i = 0; i < choice.getNumSegments(); ++i)
        if (choice.getSegment (i)->getToggleState())
            return i;
    return -1;
}

// True only when every segment is enabled; an empty control also counts as true.
bool segmentsEnabled (Eleccion& choice)
{
    for (int i = 0; i < choice.getNumSegments(); ++i)
        if (! choice.getSegment (i)->isEnabled())
            return false;
    return true;
}
} // namespace

//==============================================================================
TEST (AvanzadoPanel, ControlsStandWhereTheLayoutPutsThem)
{
    PanelRig rig;
    auto& p = *rig.panel;
    EXPECT_EQ (p.getBounds().getWidth(), 872);
    EXPECT_EQ (p.getBounds().getHeight(), 252);

    struct Place
    {
        juce::Component& control;
        juce::Rectangle<int> bounds;
    };
    // RATIO and BOOST's ratio share one place; which one is visible depends on the function.
    const Place places[] {
        { p.getAttack(), { 14, 22, 82, 82 } },      { p.getHold(), { 110, 22, 82, 82 } },
        { p.getRelease(), { 206, 22, 82, 82 } },    { p.getKeep(), { 322, 50, 124, 26 } },
        { p.getRatio(), { 500, 22, 82, 82 } },      { p.getBoostRatio(), { 500, 22, 82, 82 } },
        { p.getKnee(), { 616, 22, 82, 82 } },       { p.getTolerance(), { 732, 22, 82, 82 } },
        { p.getFunction(), { 12, 140, 316, 20 } },  { p.getDetector(), { 12, 162, 316, 20 } },
        { p.getLookahead(), { 12, 184, 316, 20 } }, { p.getDetect(), { 12, 206, 316, 20 } },
        { p.getProcess(), { 12, 228, 316, 20 } },   { p.getWindow(), { 336, 136, 82, 82 } },
        { p.getMix(), { 416, 136, 82, 82 } },       { p.getOutput(), { 496, 136, 82, 82 } },
        { p.getPhase(), { 435, 222, 44, 24 } },     { p.getEqView(), { 588, 116, 284, 136 } },
        { p.getEq(), { 738, 121, 38, 20 } },        { p.getListen(), { 780, 121, 84, 20 } },
    };
    for (const auto& place : places)
        EXPECT_EQ (place.control.getBounds(), place.bounds) << place.control.getBounds().toString();

    // EQ and LISTEN sit on top of the EQ view's title strip, so they must be above it.
    EXPECT_GT (p.getIndexOfChildComponent (&p.getListen()), p.getIndexOfChildComponent (&p.getEqView()));
    EXPECT_GT (p.getIndexOfChildComponent (&p.getEq()), p.getIndexOfChildComponent (&p.getEqView()));

    for (auto* knob : { &p.getAttack(), &p.getHold(), &p.getRelease(), &p.getRatio(), &p.getBoostRatio(), &p.getKnee(),
                        &p.getTolerance(), &p.getWindow(), &p.getMix(), &p.getOutput() })
        EXPECT_FLOAT_EQ (knob->sizeFactor, 0.75f);

    EXPECT_TRUE (p.getKeep().getClickingTogglesState());
    EXPECT_TRUE (p.getPhase().getClickingTogglesState());
    EXPECT_TRUE (p.getEq().getClickingTogglesState());
    // LISTEN does not toggle itself on click; its lit state follows the processor's flag at each
    // refresh.
    EXPECT_FALSE (p.getListen().getClickingTogglesState());
    EXPECT_TRUE (p.getEq().getProperties().contains ("chico"));
    EXPECT_TRUE (p.getListen().getProperties().contains ("chico"));
    EXPECT_FALSE (p.getKeep().getProperties().contains ("chico"));
    EXPECT_EQ (pickBilingualHalf (p.getListen().getTooltip(), true),
               "Listen to what the detector hears, after the EQ.");
    EXPECT_EQ (pickBilingualHalf (p.getPhase().getTooltip(), false), "Invierte la fase de lo procesado.");
}

TEST (AvanzadoPanel, EachControlMovesItsOwnParameter)
{
    PanelRig rig;
    // With another detector, WINDOW is disabled and the wheel would not reach it.
    rig.set (ID::detector, 2.0f); // WINDOW takes the mouse only with the RMS detector
    auto& p = *rig.panel;

    struct Knob
    {
        AroKnob& knob;
        const char* id;
    };
    for (const auto& k :
         { Knob { p.getAttack(), ID::ataque }, Knob { p.getHold(), ID::hold }, Knob { p.getRelease(), ID::release },
           Knob { p.getRatio(), ID::ratio }, Knob { p.getKnee(), ID::rodilla },
           Knob { p.getTolerance(), ID::tolerancia }, Knob { p.getWindow(), ID::rmsMs },
           Knob { p.getMix(), ID::mezcla }, Knob { p.getOutput(), ID::salida } })
    {
        // Toward the middle of the range, where there is room.
        const auto up = rig.processor.parameterState.getParameter (k.id)->getValue() < 0.5f;
        const auto before = readParameter (rig.processor, k.id);
        HostEars ears (rig.processor);
        rig.mouse->wheel (rig.centreOf (k.knob), up ? 1.0f : -1.0f);
        // Exactly one parameter reaches the host per knob: its own.
        EXPECT_EQ (ears.touched(), ids ({ k.id })) << k.id;
        EXPECT_EQ (readParameter (rig.processor, k.id) > before, up) << k.id;
    }

    struct Toggle
    {
        juce::TextButton& button;
        const char* id;
    };
    for (const auto& t : { Toggle { p.getKeep(), ID::mantener }, Toggle { p.getPhase(), ID::faseHumedo },
                           Toggle { p.getEq(), ID::eqOn } })
    {
        const auto before = readParameter (rig.processor, t.id);
        rig.clickOn (t.button);
        // Each toggle flips its parameter between 0 and 1, and the button's state shows the new
        // value.
        EXPECT_FLOAT_EQ (readParameter (rig.processor, t.id), 1.0f - before) << t.id;
        EXPECT_EQ (t.button.getToggleState(), before < 0.5f) << t.id;
    }

    rig.clickOn (*p.getFunction().getSegment (2));
    EXPECT_FLOAT_EQ (readParameter (rig.processor, ID::funcion), 2.0f);
    // The click changes only the parameter; refresh is what swaps RATIO for BOOST's ratio in the
    // same place.
    rig.panel->refresh();
    HostEars ears (rig.processor);
    rig.mouse->wheel (rig.centreOf (p.getBoostRatio()), 1.0f); // BOOST's ratio now stands there
    EXPECT_EQ (ears.touched(), ids ({ ID::ratioSubir }));
}

//==============================================================================
TEST (AvanzadoPanelRefresh, EnablementOverModeFunctionDetectorAndLayout)
{
    // Runs every combination of 4 modes, 3 functions and 3 detectors, for a mono and a stereo main
    // bus.
    for (const bool mono : { false, true })
    {
        PanelRig rig (mono ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
        auto& p = *rig.panel;
        // Routings other than ALL, to see whether the lock hides them.
        rig.set (ID::detectar, 3.0f);
        rig.set (ID::procesar, 4.0f);

        for (int mode = 0; mode < 4; ++mode)
            for (int fn = 0; fn < 3; ++fn)
                for (int det = 0; det < 3; ++det)
                {
                    rig.set (ID::modo, (float) mode);
                    rig.set (ID::funcion, (float) fn);
                    rig.set (ID::detector, (float) det);
                    // Mode 3 is GENERAL. Only there are the envelope and detector controls live.
                    const bool general = mode == 3;
                    const auto where = juce::String ("mode ") + juce::String (mode) + " function " + juce::String (fn)
                                       + " detector " + juce::String (det) + (mono ? " mono" : " stereo");

                    for (juce::Component* c : std::initializer_list<juce::Component*> {
                             &p.getAttack(), &p.getHold(), &p.getRelease(), &p.getRatio(), &p.getBoostRatio(),
                             &p.getKnee(), &p.getKeep(), &p.getFunction(), &p.getDetector(), &p.getLookahead() })
                        EXPECT_EQ (c->isEnabled(), general) << where;

                    // TOLERANCE also needs function 0, and WINDOW also needs detector 2, the RMS
                    // detector.
                    EXPECT_EQ (p.getTolerance().isEnabled(), general && fn == 0) << where;
                    EXPECT_EQ (p.getWindow().isEnabled(), general && det == 2) << where;

                    const bool boost = general && fn == 2;
                    EXPECT_EQ (p.getRatio().isVisible(), ! boost) << where;
                    EXPECT_EQ (p.getBoostRatio().isVisible(), boost) << where;

                    for (juce::Component* c : std::initializer_list<juce::Component*> {
                             &p.getMix(), &p.getOutput(), &p.getPhase(), &p.getEq(), &p.getListen(), &p.getEqView(),
                             &p.getDetect(), &p.getProcess() })
                        EXPECT_TRUE (c->isEnabled()) << where;

                    // A mono main bus locks both routings: segment 0 is lit and every segment is
                    // disabled, whatever the parameters hold.
                    EXPECT_EQ (p.getDetect().isLocked(), mono) << where;
                    EXPECT_EQ (p.getProcess().isLocked(), mono) << where;
                    EXPECT_EQ (litSegment (p.getDetect()), mono ? 0 : 3) << where;
                    EXPECT_EQ (litSegment (p.getProcess()), mono ? 0 : 4) << where;
                    EXPECT_EQ (segmentsEnabled (p.getDetect()), ! mono) << where;
                    EXPECT_EQ (segmentsEnabled (p.getProcess()), ! mono) << where;
                }
    }
}

TEST (AvanzadoPanelRefresh, TheRoutingLockFollowsALayoutChange)
{
    PanelRig rig;
    auto& p = *rig.panel;
    rig.set (ID::detectar, 2.0f);

    // The host changes the buses while the panel is shown.
    ASSERT_TRUE (
        rig.processor.setBusesLayout (makeLayout (juce::AudioChannelSet::mono(), juce::AudioChannelSet::disabled())));
    p.refresh();
    EXPECT_EQ (litSegment (p.getDetect()), 0);
    // While locked, a click leaves detectar at 2.
    rig.clickOn (*p.getDetect().getSegment (4)); // locked: the click does nothing
    EXPECT_FLOAT_EQ (readParameter (rig.processor, ID::detectar), 2.0f);

    ASSERT_TRUE (
        rig.processor.setBusesLayout (makeLayout (juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo())));
    p.refresh();
    // Once stereo again, the stored choice, 2, shows and clicks take effect.
    EXPECT_EQ (litSegment (p.getDetect()), 2);
    rig.clickOn (*p.getDetect().getSegment (4));
    EXPECT_FLOAT_EQ (readParameter (rig.processor, ID::detectar), 4.0f);
}

//==============================================================================
TEST (AvanzadoPanelListen, TheButtonFlipsTheProcessorsFlagAndNoParameter)
{
    PanelRig rig;
    auto& listen = rig.panel->getListen();
    HostEars ears (rig.processor);

    rig.clickOn (listen);
    EXPECT_TRUE (rig.processor.listenDetector.load());
    EXPECT_TRUE (listen.getToggleState());
    rig.clickOn (listen);
    EXPECT_FALSE (rig.processor.listenDetector.load());
    EXPECT_FALSE (listen.getToggleState());
    // The flag lives in the processor, so the host is told of nothing.
    EXPECT_TRUE (ears.touched().isEmpty()); // not a parameter: nothing for the host to record

    // Whoever else switches the flag (the content when the panel or the editor closes), the
    // button follows at the next refresh.
    rig.processor.listenDetector = true;
    rig.panel->refresh();
    EXPECT_TRUE (listen.getToggleState());
    rig.processor.listenDetector = false;
    rig.panel->refresh();
    EXPECT_FALSE (listen.getToggleState());
}

namespace
{
/** Stereo main and sidechain, both running through one in-process processor. */
struct ListenRig : PanelRig
{
    // 4800 samples are 100 ms at 48 kHz. Each run feeds the same 100 ms of signal again from its
    // start.
    static constexpr int n = 4800;

    ListenRig()
    {
        // externo is set before preparing, so the sidechain drives detection from the first block.
        set (ID::externo, 1.0f);
        processor.prepareToPlay (48000.0, 480);
        for (int i = 0; i < n; ++i)
        {
            const auto t = (double) i / 48000.0;
            // The main signal is a 220 Hz sine at 0.5, with the right channel inverted. The key is
            // 100 Hz at 0.3 on the left and 5 kHz at 0.2 on the right, so the two sides can be
            // told apart.
            mainL.push_back ((float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t)));
            mainR.push_back (-mainL.back());
            keyL.push_back ((float) (0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 100.0 * t)));
            keyR.push_back ((float) (0.2 * std::sin (2.0 * juce::MathConstants<double>::pi * 5000.0 * t)));
        }
    }

    /** One 100 ms block; returns the two output channels. */
    std::array<std::vector<float>, 2> run()
    {
        juce::AudioBuffer<float> buffer (4, n);
        for (int i = 0; i < n; ++i)
        {
            // Channels 0 and 1 carry the main bus and channels 2 and 3 the sidechain, in
            // makeLayout's bus order.
            buffer.setSample (0, i, mainL[(size_t) i]);
            buffer.setSample (1, i, mainR[(size_t) i]);
            buffer.setSample (2, i, keyL[(size_t) i]);
            buffer.setSample (3, i, keyR[(size_t) i]);
        }
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        std::array<std::vector<float>, 2> out;
        for (int c = 0; c < 2; ++c)
            out[(size_t) c].assign (buffer.getReadPointer (c), buffer.getReadPointer (c) + n);
        return out;
    }

    std::vector<float> mainL, mainR, keyL, keyR;
};

// Assumes b is at least as long as a.
double largestDifference (const std::vector<float>& a, const std::vector<float>& b, int from)
{
    double d = 0.0;
    for (size_t i = (size_t) from; i < a.size(); ++i)
        d = std::max (d, (double) std::abs (a[i] - b[i]));
    return d;
}

// from must be below a.size(), or the divisor is zero.
double rmsFrom (const std::vector<float>& a, int from)
{
    double s = 0.0;
    for (size_t i = (size_t) from; i < a.size(); ++i)
        s += (double) a[i] * a[i];
    return std::sqrt (s / (double) (a.size() - (size_t) from));
}
} // namespace

TEST (AvanzadoPanelListen, TheOutputBecomesWhatTheDetectorHears)
{
    ListenRig rig;
    const int settled = 480; // 10 ms: the listen switch glides in over a few milliseconds

    auto out = rig.run();
    // Before LISTEN the output is the 220 Hz main signal, far from the 0.3 key.
    EXPECT_GT (largestDifference (out[0], rig.keyL, settled), 0.1); // the main signal, not the key

    rig.clickOn (rig.panel->getListen());
    // The block processed just after the switch is discarded while the switch glides in.
    rig.run();
    out = rig.run();
    // Not delayed by the lookahead, left from the key's left, right from its right.
    EXPECT_LT (largestDifference (out[0], rig.keyL, 0), 1.0e-5);
    EXPECT_LT (largestDifference (out[1], rig.keyR, 0), 1.0e-5);

    // With the sidechain EQ on, what is heard is the filtered key: a high cut at 1 kHz keeps the
    // left's 100 Hz and takes most of the right's 5 kHz away.
    rig.set (ID::eqAgudos, 1.0f);
    rig.set (ID::eqAgudosHz, 1000.0f);
    rig.clickOn (rig.panel->getEq());
    ASSERT_GT (readParameter (rig.processor, ID::eqOn), 0.5f);
    rig.run();
    out = rig.run();
    // The left's 100 Hz passes the 1 kHz high cut within 10% of its RMS, while the right's 5 kHz
    // falls below a tenth of its RMS.
    EXPECT_NEAR (rmsFrom (out[0], 0), rmsFrom (rig.keyL, 0), 0.1 * rmsFrom (rig.keyL, 0));
    EXPECT_LT (rmsFrom (out[1], 0), 0.1 * rmsFrom (rig.keyR, 0));

    rig.clickOn (rig.panel->getListen());
    rig.run();
    out = rig.run();
    // With LISTEN off, the output is once more the main signal, not the key.
    EXPECT_GT (largestDifference (out[0], rig.keyL, settled), 0.1);
}

//==============================================================================
TEST (AvanzadoPanel, TextsFollowTheLanguage)
{
    test::ScopedSettingsFile settings;
    PanelRig rig;
    auto& p = *rig.panel;

    setEnglish (true);
    // Texts change only when refreshTexts is called after the language setting changes.
    p.refreshTexts();
    EXPECT_EQ (p.getKeep().getButtonText(), "KEEP");
    EXPECT_EQ (p.getListen().getButtonText(), "LISTEN");
    EXPECT_EQ (p.getFunction().getSegment (2)->getButtonText(), "BOOST");
    EXPECT_EQ (p.getDetect().getSegment (0)->getButtonText(), "ALL");
    EXPECT_EQ (p.getPhase().getButtonText(), juce::String::fromUTF8 ("Ø"));
    EXPECT_EQ (p.getEq().getButtonText(), "EQ");

    setEnglish (false);
    p.refreshTexts();
    EXPECT_EQ (p.getKeep().getButtonText(), "MANTENER");
    EXPECT_EQ (p.getListen().getButtonText(), "ESCUCHAR");
    EXPECT_EQ (p.getFunction().getSegment (2)->getButtonText(), "SUBIR");
    EXPECT_EQ (p.getDetector().getSegment (1)->getButtonText(), "TRANSIENTE");
    EXPECT_EQ (p.getProcess().getSegment (0)->getButtonText(), "TODO");
}

//==============================================================================
namespace
{
/** Pixels near the colour inside an area of the picture. */
int inkIn (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 12)
{
    return test::countNear (image.getClippedImage (area), colour, tolerance);
}

void savePanelPictures (PanelRig& rig, const juce::String& name)
{
    savePicture (rig.picture(), name);
    savePicture (rig.picture (2.0f), name + "-x2");
}
} // namespace

TEST (AvanzadoPanelPictures, FiveStatesInBothLanguages)
{
    test::ScopedSettingsFile settings;

    // Each language gets a fresh rig, so every state starts from the defaults.
    for (const bool english : { true, false })
    {
        setEnglish (english);
        const juce::String lang = english ? "en" : "es";

        PanelRig rig;
        auto& p = *rig.panel;

        // GENERAL, GATE, RMS with the sidechain EQ on and a bell raised.
        rig.set (ID::modo, 3.0f);
        rig.set (ID::detector, 2.0f);
        rig.set (ID::eqOn, 1.0f);
        rig.set (ID::eqC1, 1.0f);
        rig.set (ID::eqC1Db, 9.0f);
        rig.set (ID::eqGraves, 1.0f);
        rig.set (ID::tolerancia, 6.0f);
        const auto gate = rig.picture();
        savePanelPictures (rig, "panel-general-gate-rms-" + lang);
        // Every knob lit: the value arcs are drawn in the accent.
        for (auto* knob : { &p.getAttack(), &p.getRatio(), &p.getTolerance(), &p.getWindow() })
            EXPECT_GT (inkIn (gate, knob->getBounds(), Palette::lilac), 20)
                << knob->getParentComponent()->getIndexOfChildComponent (knob);
        // The low tolerance of 3 counts only pixels very close to the accent: the lit button's
        // fill.
        EXPECT_GT (inkIn (gate, p.getEq().getBounds().reduced (2), Palette::lilac, 3), 100); // EQ lit

        // DUCK keyed by the sidechain, LISTEN on.
        rig.set (ID::funcion, 1.0f);
        rig.set (ID::externo, 1.0f);
        rig.clickOn (p.getListen());
        const auto duck = rig.picture();
        savePanelPictures (rig, "panel-duck-sidechain-" + lang);
        EXPECT_GT (inkIn (duck, p.getListen().getBounds().reduced (2), Palette::lilac, 3), 100);
        // DUCK is function 1, and TOLERANCE is enabled only with function 0, so its arc is not
        // drawn in the accent.
        EXPECT_LT (inkIn (duck, p.getTolerance().getBounds(), Palette::lilac), 5); // TOLERANCE dimmed

        // BOOST: its own ratio in RATIO's place.
        rig.set (ID::funcion, 2.0f);
        rig.set (ID::ratioSubir, 3.0f);
        savePanelPictures (rig, "panel-boost-" + lang);
        EXPECT_TRUE (p.getBoostRatio().isShowing());

        // A drum mode: the GENERAL-only controls dimmed, MIX, OUTPUT and routing as they were.
        rig.set (ID::modo, 1.0f);
        const auto drum = rig.picture();
        savePanelPictures (rig, "panel-snare-" + lang);
        for (auto* knob : { &p.getAttack(), &p.getHold(), &p.getRelease(), &p.getBoostRatio(), &p.getKnee() })
            EXPECT_LT (inkIn (drum, knob->getBounds(), Palette::lilac), 5)
                << knob->getParentComponent()->getIndexOfChildComponent (knob);
        // MIX and the DETECT routing stay lit and unchanged between GENERAL and the drum mode.
        EXPECT_EQ (inkIn (drum, p.getMix().getBounds(), Palette::lilac),
                   inkIn (gate, p.getMix().getBounds(), Palette::lilac));
        EXPECT_FALSE (differIn (drum, gate, p.getDetect().getBounds()));

        // Section titles in the language's words: the titles' rows carry text.
        for (const auto& section : AvanzadoPanel::sections)
            EXPECT_GT (
                inkIn (drum, { section.bounds.getX() + 12, section.bounds.getY() + 6, 100, 18 }, Palette::textDim), 10);
    }
}
