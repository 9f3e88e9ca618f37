// The content kept in step with the processor: refreshState's rules, the timer's frames and
// repaints, the keyboard, undo transactions, the mode, A/B and language buttons.
#include "ContentTestSupport.h"

using namespace velmora;
using namespace velmora::contenttest;

namespace
{
struct StateCase
{
    // Plain parameter values: mode 3 is GENERAL and modes 0 to 2 are the drum modes. Function 0
    // gives REDUCTION, 2 gives BOOST and 1 is DUCK, as the rows below show.
    int mode, function, detector;
    // missingSignal is an expectation, not an input. It is what the processor must report after
    // playing, and it is asserted before any view is judged.
    bool sidechain, eq, missingSignal;
    // expected
    bool boostShown, curveShown, drumControls;
    // Warning 0 means none, 1 means no sidechain signal is arriving, and 2 means DUCK has neither
    // the sidechain nor its EQ. The next test ties 1 to the warning colour and 2 to the dim text.
    int warning;
};

// Used as the trace for each row, so a failing expectation names the inputs that produced it.
juce::String describe (const StateCase& c)
{
    return juce::String::formatted ("mode %d function %d detector %d sidechain %d eq %d missing %d", c.mode, c.function,
                                    c.detector, (int) c.sidechain, (int) c.eq, (int) c.missingSignal);
}
} // namespace

TEST (ContentState, RefreshStateFollowsModeFunctionAndSidechain)
{
    // Each row lists the inputs and then the expectations, in field order. For example,
    // {3,1,0,false,false,...,2} is GENERAL with DUCK and no sidechain or EQ: it shows REDUCTION
    // and the curve and raises warning 2.
    const StateCase cases[] {
        // GENERAL: the function decides REDUCTION or BOOST; the detector changes nothing here.
        { 3, 0, 0, false, false, false, false, true, false, 0 },
        { 3, 0, 2, false, false, false, false, true, false, 0 },
        { 3, 2, 0, false, false, false, true, true, false, 0 },
        { 3, 2, 1, false, true, false, true, true, false, 0 },
        // DUCK needs something to listen to: the sidechain or its EQ.
        { 3, 1, 0, false, false, false, false, true, false, 2 },
        { 3, 1, 2, false, true, false, false, true, false, 0 },
        { 3, 1, 0, true, false, true, false, true, false, 1 },
        // A missing sidechain signal overrides everything, in every mode.
        { 3, 0, 0, true, false, true, false, true, false, 1 },
        { 0, 1, 0, true, true, true, false, false, true, 1 },
        // Drum modes: REDUCTION, the band columns, their own controls; the GENERAL function is ignored.
        { 0, 2, 0, false, false, false, false, false, true, 0 },
        { 1, 1, 1, false, false, false, false, false, true, 0 },
        { 2, 0, 2, false, true, false, false, false, true, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (describe (c));
        // A fresh rig per row keeps parameters and the sidechain flag from earlier rows from
        // leaking in.
        EditorRig rig;
        setPlain (rig.processor, ID::modo, (float) c.mode);
        setPlain (rig.processor, ID::funcion, (float) c.function);
        setPlain (rig.processor, ID::detector, (float) c.detector);
        setPlain (rig.processor, ID::externo, c.sidechain ? 1.0f : 0.0f);
        setPlain (rig.processor, ID::eqOn, c.eq ? 1.0f : 0.0f);
        rig.play (2); // no sidechain bus: with SIDECHAIN on, the processor reports no signal
        // ASSERT rather than EXPECT, because every check below depends on the processor having
        // reached the expected signal state.
        ASSERT_EQ (rig.processor.isSidechainWarningOn(), c.missingSignal);
        // Called directly instead of waiting for a timer tick, so the views are set from the
        // parameters just written.
        rig.content().refreshState();

        // The BOOST and REDUCTION knobs exclude each other, so exactly one is visible in every
        // row; the curve and the band columns pair up the same way.
        EXPECT_EQ (rig.child (ID::subida).isVisible(), c.boostShown);
        EXPECT_EQ (rig.child (ID::reduccion).isVisible(), ! c.boostShown);
        EXPECT_EQ (rig.child ("curvaView").isVisible(), c.curveShown);
        EXPECT_EQ (rig.child ("tachuelasView").isVisible(), ! c.curveShown);
        EXPECT_EQ (rig.child (ID::sangrado).isEnabled(), c.drumControls);
        EXPECT_EQ (rig.child (ID::largo).isEnabled(), c.drumControls);
        EXPECT_EQ (rig.button ("softHits").isEnabled(), c.drumControls);
        // THRESHOLD stays enabled in every mode, unlike the drum-only controls above it.
        EXPECT_TRUE (rig.child (ID::umbral).isEnabled());
        // The mode buttons behave as a radio group: only the one whose index equals the mode
        // parameter is toggled.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (rig.button (("modo" + juce::String (i)).toRawUTF8()).getToggleState(), i == c.mode);

        EXPECT_EQ (rig.content().getWarningState(), c.warning);
        // The accent is a component property read as a string, and it is empty when nothing has
        // set it.
        const auto accent = rig.button ("sidechain").getProperties()["accent"].toString();
        // Warning 1 must switch the sidechain button to one accent. Otherwise the accent may be
        // unset, but if it is set it must be the other one.
        if (c.warning == 1)
        {
            EXPECT_EQ (accent, "ffe5534b");
        }
        else if (accent.isNotEmpty())
        {
            EXPECT_EQ (accent, "ffc6b2f2");
        }
    }
}

TEST (ContentState, WarningTextAndColourInTheStripLeftOfSidechain)
{
    // Holds the expected text in the chosen language and the colour whose pixels the scan looks
    // for.
    struct Case
    {
        bool english, missing;
        const char* text;
        juce::Colour colour;
    };
    const Case cases[] {
        { true, false, "DUCK NEEDS SIDECHAIN OR ITS EQ", Palette::textDim },
        { false, false, "DUCK NECESITA SIDECHAIN O SU EQ", Palette::textDim },
        { true, true, "NO SIGNAL ARRIVING", Palette::warning },
        { false, true, "NO LLEGA SEÑAL", Palette::warning },
    };

    for (const auto& c : cases)
    {
        EditorRig rig;
        // The language is set before refreshState so the strip's text is chosen in it. The rig's
        // scoped settings file keeps this change away from the user's.
        setEnglish (c.english);
        // Function 1 is DUCK. With SIDECHAIN off there is nothing to listen to (warning 2); with
        // it on, the rig's lack of a sidechain bus yields no signal (warning 1).
        setPlain (rig.processor, ID::funcion, 1.0f);
        setPlain (rig.processor, ID::externo, c.missing ? 1.0f : 0.0f);
        rig.play (2);
        rig.content().refreshState();

        // Drawn right-aligned into (0, 48, 774, 26): the text's pixels in its colour end near x = 774.
        const auto image = rig.content().createComponentSnapshot ({ 0, 48, 780, 26 }, false, 1.0f);
        // Right of the mode buttons, which end at x = 348.
        int rightmost = -1, inColour = 0;
        // Counts the pixels within 24 of the expected colour and tracks the furthest right one.
        // Starting at x = 352 skips the mode buttons.
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 352; x < image.getWidth(); ++x)
                if (test::isNear (image.getPixelAt (x, y), c.colour, 24))
                {
                    ++inColour;
                    rightmost = juce::jmax (rightmost, x);
                }
        SCOPED_TRACE (c.text);
        // Requiring more than 40 matching pixels shows that text was actually drawn in that
        // colour, not that a lone pixel happened to match.
        EXPECT_GT (inColour, 40);
        // The last coloured pixel must fall between 760 and 773, just inside the strip's right
        // edge at 774, as right alignment requires.
        EXPECT_GE (rightmost, 760);
        EXPECT_LT (rightmost, 774);
        // fromUTF8 is needed because the Spanish text contains Ñ, and the width is measured in the
        // same bold 10-point font the strip uses.
        const auto width = textWidth (boldFont (10.0f), juce::String::fromUTF8 (c.text));
        int leftmost = image.getWidth();
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 352; x < image.getWidth(); ++x)
                if (test::isNear (image.getPixelAt (x, y), c.colour, 24))
                    leftmost = juce::jmin (leftmost, x);
        // The span from the leftmost pixel to 774 must match the measured width within 6 px. For
        // example, a 150 px string should start near x = 624, so text that is clipped or drawn
        // elsewhere fails.
        EXPECT_NEAR ((float) (774 - leftmost), width, 6.0f);
    }
}

//==============================================================================
TEST (ContentTimer, DrainsFramesIntoTheHistoryAndKeepsOnlyTheNewest4096)
{
    EditorRig rig;
    // 25 blocks at four frames each give 100 frames.
    rig.play (25);
    rig.content().timerCallback();
    const auto& history = rig.content().getHistory();
    // The ring has not wrapped yet, so the count and the write index are both 100.
    EXPECT_EQ (history.historyCount, 100);
    EXPECT_EQ (history.historyWriteIndex, 100);

    // More than one read's worth, and more than the ring holds (the queue keeps 4095).
    rig.play (1100);
    rig.content().timerCallback();
    EXPECT_EQ (history.historyCount, 4096);
    // 1100 blocks make 4400 frames, but only 4095 survive in the queue. Pushing 100 + 4095 = 4195
    // frames caps the count at 4096 and leaves the write index at 4195 % 4096 = 99.
    EXPECT_EQ (history.historyWriteIndex, (100 + 4095) % 4096);
    // The queue is empty afterwards, so a single tick drained it even though it held more than one
    // read's worth.
    EXPECT_EQ (rig.processor.popFrames (std::array<DisplayFrame, 256>().data()), 0);
}

TEST (ContentTimer, NothingChangedRepaintsNothing)
{
    EditorRig rig;
    // The first tick takes in the initial state, so later ticks compare against it rather than
    // against nothing.
    rig.content().timerCallback();
    auto& recorder = RepaintRecorder::install (rig.content());
    recorder.count = 0;

    // Five idle ticks with no parameter change and no frames must not repaint.
    for (int i = 0; i < 5; ++i)
        rig.content().timerCallback();
    EXPECT_EQ (recorder.count, 0);

    // A host automating THRESHOLD: the views repaint at the next tick.
    setPlain (rig.processor, ID::umbral, -25.0f);
    rig.content().timerCallback();
    EXPECT_TRUE (recorder.areas.containsRectangle (rig.child ("waveView").getBounds()));
    EXPECT_TRUE (recorder.areas.containsRectangle (rig.child ("curvaView").getBounds()));

    // A second tick after the same change repaints nothing, because the tick compares against the
    // values it last saw.
    recorder.count = 0;
    rig.content().timerCallback();
    EXPECT_EQ (recorder.count, 0);

    // Frames arriving repaint the views too.
    rig.play (1);
    rig.content().timerCallback();
    EXPECT_GT (recorder.count, 0);
}

TEST (ContentTimer, EveryViewShapingParameterRepaints)
{
    const std::pair<const char*, float> changes[] {
        { ID::umbral, -20.0f }, { ID::tolerancia, 6.0f }, { ID::reduccion, -60.0f },
        { ID::subida, 3.0f },   { ID::funcion, 1.0f },    { ID::ratio, 3.0f },
        { ID::rodilla, 6.0f },  { ID::ratioSubir, 4.0f }, { ID::modo, 1.0f },
    };

    for (const auto& change : changes)
    {
        // A fresh rig for each parameter, so a tick sees only that one change.
        EditorRig rig;
        rig.content().timerCallback();
        auto& recorder = RepaintRecorder::install (rig.content());
        recorder.count = 0;
        recorder.areas.clear();
        setPlain (rig.processor, change.first, change.second);
        rig.content().timerCallback();
        // The parameter ID is streamed on failure to show which change failed to repaint.
        EXPECT_TRUE (recorder.areas.containsRectangle (rig.child ("waveView").getBounds())) << change.first;
    }
}

TEST (ContentTimer, CurveDotRisesAtOnceAndFallsOneAndAHalfDbPerTick)
{
    EditorRig rig;
    auto& curve = rig.content().getCurvaView();
    // -120 dB before any frame has arrived.
    EXPECT_FLOAT_EQ (curve.getCurveLevel(), -120.0f);

    rig.play (10, 0.5f);
    rig.content().timerCallback();
    // The dot reaches the tone's level within the first tick, with no rise time.
    EXPECT_GT (curve.getCurveLevel(), -12.0f); // a tone at -6 dB peak

    // Silence (after the block where the tone ends): the dot falls 1.5 dB per tick.
    rig.play (1, 0.0f);
    rig.content().timerCallback();
    const auto loud = curve.getCurveLevel();
    EXPECT_GT (loud, -12.0f);
    // Each tick that brings a silent block lowers the level by 1.5 dB, so tick 1 gives loud - 1.5
    // and tick 4 gives loud - 6.
    for (int tick = 1; tick <= 4; ++tick)
    {
        rig.play (1, 0.0f);
        rig.content().timerCallback();
        EXPECT_NEAR (curve.getCurveLevel(), loud - 1.5f * (float) tick, 1e-4) << tick;
    }

    // And with nothing arriving at all it holds.
    rig.content().timerCallback();
    // The fall is applied only on ticks that bring frames, so after the four steps the level stays
    // at loud - 6.
    EXPECT_NEAR (curve.getCurveLevel(), loud - 6.0f, 1e-4);
}

TEST (ContentTimer, BandColumnsGetTheNewestFrame)
{
    EditorRig rig;
    // Mode 0 is a drum mode, so the band columns are the view in use.
    setPlain (rig.processor, ID::modo, 0.0f);
    auto& bands = rig.content().getTachuelasView();
    EXPECT_FALSE (bands.getHasData());
    rig.play (20, 0.5f);
    rig.content().timerCallback();
    EXPECT_TRUE (bands.getHasData());
    // The columns take the bands of the newest frame in the history, not a blend of the frames
    // drained in this tick.
    EXPECT_EQ (bands.getBandDb(), rig.content().getHistory().newest().bandDb);
}

//==============================================================================
TEST (ContentKeys, CtrlZUndoesCtrlShiftZAndCtrlYRedo)
{
    EditorRig rig;
    auto& content = rig.content();
    // Each transaction starts its own undo step, so the two changes undo one at a time from -10 to
    // -20 to the default of -40.
    rig.processor.beginUndoTransaction();
    setAndSettle (rig.processor, ID::umbral, -20.0f);
    rig.processor.beginUndoTransaction();
    setAndSettle (rig.processor, ID::umbral, -10.0f);

    using K = juce::KeyPress;
    const auto ctrl = juce::ModifierKeys::ctrlModifier, shift = juce::ModifierKeys::shiftModifier;
    // A z without ctrl, a shift-z and a ctrl-x are not consumed and leave THRESHOLD untouched.
    EXPECT_FALSE (content.keyPressed (K ('z', 0, 0)));
    EXPECT_FALSE (content.keyPressed (K ('z', shift, 0)));
    EXPECT_FALSE (content.keyPressed (K ('x', ctrl, 0)));
    EXPECT_FLOAT_EQ (plain (rig.processor, ID::umbral), -10.0f);

    EXPECT_TRUE (content.keyPressed (K ('z', ctrl, 0)));
    EXPECT_FLOAT_EQ (plain (rig.processor, ID::umbral), -20.0f);
    // A capital Z with ctrl alone still undoes, taking THRESHOLD from -20 back to -40.
    EXPECT_TRUE (content.keyPressed (K ('Z', ctrl, 0)));
    EXPECT_FLOAT_EQ (plain (rig.processor, ID::umbral), -40.0f);
    // Both ctrl+shift+Z and ctrl+Y redo, stepping back through -20 to -10.
    EXPECT_TRUE (content.keyPressed (K ('Z', ctrl | shift, 0)));
    EXPECT_FLOAT_EQ (plain (rig.processor, ID::umbral), -20.0f);
    EXPECT_TRUE (content.keyPressed (K ('y', ctrl, 0)));
    EXPECT_FLOAT_EQ (plain (rig.processor, ID::umbral), -10.0f);
}

TEST (ContentKeys, UndoAndRedoButtonsFollowTheHistory)
{
    EditorRig rig;
    auto& undo = rig.button ("undo");
    auto& redo = rig.button ("redo");
    EXPECT_FALSE (undo.isEnabled());
    EXPECT_FALSE (redo.isEnabled());

    rig.processor.beginUndoTransaction();
    setAndSettle (rig.processor, ID::umbral, -20.0f);
    // The buttons' enabled states update on the timer tick, so a tick follows each change.
    rig.content().timerCallback();
    EXPECT_TRUE (undo.isEnabled());
    EXPECT_FALSE (redo.isEnabled());

    undo.onClick();
    rig.content().timerCallback();
    EXPECT_FLOAT_EQ (plain (rig.processor, ID::umbral), -40.0f);
    EXPECT_FALSE (undo.isEnabled());
    EXPECT_TRUE (redo.isEnabled());

    redo.onClick();
    rig.content().timerCallback();
    EXPECT_FLOAT_EQ (plain (rig.processor, ID::umbral), -20.0f);
}

TEST (ContentMouse, EveryPressInTheWindowStartsOneUndoStep)
{
    EditorRig rig;
    // The editor must be on the desktop, visible and pumped before simulated mouse presses reach
    // it.
    rig.editor->addToDesktop (0);
    rig.editor->setVisible (true);
    test::pumpMessages();
    test::Mouse mouse (rig.content());

    // A press on a knob and one on the bare content: each begins a step of its own.
    mouse.click ({ 92.0f, 470.0f });
    // Both changes after a single press fall into one step, so one undo below leaves -25 in place
    // and the second takes it back to -40.
    setAndSettle (rig.processor, ID::umbral, -30.0f);
    setAndSettle (rig.processor, ID::umbral, -25.0f);
    mouse.click ({ 450.0f, 530.0f });
    setAndSettle (rig.processor, ID::reduccion, -60.0f);

    rig.processor.undo();
    EXPECT_FLOAT_EQ (plain (rig.processor, ID::reduccion), -40.0f);
    EXPECT_FLOAT_EQ (plain (rig.processor, ID::umbral), -25.0f);
    rig.processor.undo();
    EXPECT_FLOAT_EQ (plain (rig.processor, ID::umbral), -40.0f);
    // Taken off the desktop before the rig destroys the editor.
    rig.editor->removeFromDesktop();
}

//==============================================================================
TEST (ContentButtons, ModeButtonSetsTheModeAsOneGestureAndTheWindowFollowsAtOnce)
{
    EditorRig rig;
    // Counts the begin and end gestures reported on the mode parameter.
    test::GestureCounter gestures (*rig.processor.parameterState.getParameter (ID::modo));
    // A single click must produce exactly one begin and one end around the write.
    rig.button ("modo1").onClick();
    EXPECT_FLOAT_EQ (plain (rig.processor, ID::modo), 1.0f);
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 1);
    EXPECT_TRUE (rig.button ("modo1").getToggleState());
    EXPECT_FALSE (rig.button ("modo3").getToggleState());
    // The views switch at once, without waiting for a timer tick.
    EXPECT_TRUE (rig.child ("tachuelasView").isVisible());
    EXPECT_FALSE (rig.child ("curvaView").isVisible());
}

TEST (ContentButtons, ToggleButtonsWriteTheirParameters)
{
    EditorRig rig;
    const std::pair<const char*, const char*> pairs[] {
        { "delta", ID::delta }, { "bypass", ID::bypass }, { "sidechain", ID::externo }, { "softHits", ID::suaves }
    };
    for (const auto& p : pairs)
    {
        auto& b = rig.button (p.first);
        EXPECT_TRUE (b.getClickingTogglesState()) << p.first;
        // sendNotificationSync makes the button write its parameter before the next line reads it.
        b.setToggleState (true, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ (plain (rig.processor, p.second), 1.0f) << p.first;
        // The reverse direction: a parameter change must untoggle its button.
        setPlain (rig.processor, p.second, 0.0f);
        EXPECT_FALSE (b.getToggleState()) << p.first;
    }
}

TEST (ContentButtons, SlotBStartsAsAAndSwitchingBackKeepsBypassAndDelta)
{
    EditorRig rig;
    auto& a = rig.button ("slotA");
    auto& b = rig.button ("slotB");
    EXPECT_TRUE (a.getToggleState());
    EXPECT_FALSE (b.getToggleState());
    // Clicking slot A never toggles it off; the buttons set the slot instead.
    EXPECT_FALSE (a.getClickingTogglesState());

    rig.processor.beginUndoTransaction();
    setPlain (rig.processor, ID::umbral, -30.0f);
    // Switching to B copies A's settings, so THRESHOLD stays -30, and clears the undo history,
    // which leaves both buttons disabled.
    b.onClick();
    EXPECT_FALSE (a.getToggleState());
    EXPECT_TRUE (b.getToggleState());
    EXPECT_FLOAT_EQ (plain (rig.processor, ID::umbral), -30.0f);
    EXPECT_FALSE (rig.button ("undo").isEnabled());
    EXPECT_FALSE (rig.button ("redo").isEnabled());

    setPlain (rig.processor, ID::umbral, -10.0f);
    setPlain (rig.processor, ID::bypass, 1.0f);
    setPlain (rig.processor, ID::delta, 1.0f);
    // Back on A, THRESHOLD returns to A's -30, but bypass and delta keep the values they had on B.
    // The undo history is cleared again.
    a.onClick();
    EXPECT_TRUE (a.getToggleState());
    EXPECT_FLOAT_EQ (plain (rig.processor, ID::umbral), -30.0f);
    EXPECT_FLOAT_EQ (plain (rig.processor, ID::bypass), 1.0f);
    EXPECT_FLOAT_EQ (plain (rig.processor, ID::delta), 1.0f);
    EXPECT_FALSE (rig.button ("undo").isEnabled());
    EXPECT_FALSE (rig.button ("redo").isEnabled());
}

TEST (ContentButtons, LanguageButtonSwitchesEveryText)
{
    EditorRig rig;
    setEnglish (true);
    // Setting the language alone does not update the labels, so refreshTexts is called explicitly.
    rig.content().refreshTexts();
    auto& language = rig.button ("language");
    EXPECT_EQ (language.getButtonText(), "EN");
    EXPECT_EQ (rig.button ("modo0").getButtonText(), "KICK");

    // The button flips the shared language flag and refreshes every label itself.
    language.onClick();
    EXPECT_FALSE (isEnglish());
    EXPECT_EQ (language.getButtonText(), "ES");
    EXPECT_EQ (rig.button ("modo0").getButtonText(), "BOMBO");
    EXPECT_EQ (rig.button ("modo1").getButtonText(), "TAROLA");
    EXPECT_EQ (rig.button ("softHits").getButtonText(), "GOLPES SUAVES");
    EXPECT_EQ (rig.button ("advanced").getButtonText(), juce::String::fromUTF8 ("AVANZADO ▼"));
    // SIDECHAIN reads the same in both languages.
    EXPECT_EQ (rig.button ("sidechain").getButtonText(), "SIDECHAIN");

    language.onClick();
    EXPECT_TRUE (isEnglish());
    EXPECT_EQ (rig.button ("modo0").getButtonText(), "KICK");
}

TEST (ContentButtons, PanelHooksRunWithRefreshesAndTexts)
{
    EditorRig rig;
    auto& panel = rig.content().getAdvancedPanel();
    // The panel has fixed bounds and starts hidden because the rig opens with the panel flag off.
    EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (14, 534, 872, 252));
    EXPECT_FALSE (panel.isVisible());

    // The tick refreshes the panel, shown or not.
    setPlain (rig.processor, ID::modo, 0.0f);
    rig.content().timerCallback();
    // Mode 0 disables the panel's attack control, and the tick applied that while the panel was
    // hidden.
    EXPECT_FALSE (panel.getAttack().isEnabled());
    rig.button ("advanced").onClick();
    EXPECT_TRUE (panel.isVisible());

    setEnglish (true);
    rig.content().refreshTexts();
    EXPECT_EQ (panel.getListen().getButtonText(), "LISTEN");
    // The language button reaches the panel's texts as well, without a separate refresh.
    rig.button ("language").onClick();
    EXPECT_EQ (panel.getListen().getButtonText(), "ESCUCHAR");
}
