/*
 * Runs the renderer with parameters set once by saved ID and once by English name, and requires
 * identical output bytes and messages, so both spellings reach the same parameter. Unknown names
 * and bad values must be refused in one stderr line that keeps the user's spelling, and
 * out-of-range values are clamped with a note. The --list-params table is parsed back into rows
 * that must match parameterTable in order. Setting every parameter by its listed name to its
 * listed default must then render exactly the plain default.
 */
#include "TestHelpers.h"

#include "processor/Parameters.h"

#include <gtest/gtest.h>

#include <sstream>

namespace velmora::cli::test
{
namespace
{
    // Loud bursts at 0.8 for the first 600 of every 4800 samples over a 0.02 floor, seeded with 5
    // so every call is identical.
    juce::AudioBuffer<float> drumLikeNoise (int channels, int length)
    {
        juce::Random random (5);
        juce::AudioBuffer<float> b (channels, length);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < length; ++i)
                b.setSample (ch, i, (i % 4800 < 600 ? 0.8f : 0.02f) * (random.nextFloat() * 2.0f - 1.0f));
        return b;
    }

    // Whole file contents, compared as raw bytes so that two renders must match exactly.
    juce::MemoryBlock bytesOf (const juce::File& file)
    {
        juce::MemoryBlock block;
        EXPECT_TRUE (file.loadFileAsData (block)) << file.getFullPathName();
        return block;
    }

    struct ListedParameter
    {
        std::string id, name, defaultValue;
    };

    /** The rows of --list-params: columns are two or more spaces apart, names hold single ones. */
    std::vector<ListedParameter> parseList (const std::string& text)
    {
        std::vector<ListedParameter> rows;
        std::istringstream lines (text);
        std::string line;
        std::getline (lines, line); // the header
        while (std::getline (lines, line))
        {
            // Turning each pair of spaces into a tab and splitting on tabs keeps single-spaced
            // text such as "Soft Hits" or "-80 .. 0" in one cell. An odd run of spaces leaves a
            // leading space and an even run leaves an empty cell; the trim below removes both.
            const auto columns = juce::StringArray::fromTokens (juce::String (line).replace ("  ", "\t"), "\t", "");
            juce::StringArray cells;
            for (const auto& c : columns)
                if (c.trim().isNotEmpty())
                    cells.add (c.trim());
            // The five cells are ID, name, range, unit and default. The first, the second and the
            // last are kept, e.g. "3 GENERAL" as Mode's default.
            if (cells.size() < 5)
            {
                ADD_FAILURE() << "short row: " << line;
                continue;
            }
            rows.push_back ({ cells[0].toStdString(), cells[1].toStdString(), cells[cells.size() - 1].toStdString() });
        }
        return rows;
    }
} // namespace

//==============================================================================
TEST (RenderNames, EnglishNamesSetTheSameParameterAsSavedIds)
{
    TempFolder tmp;
    const auto& dir = tmp.folder;
    writeAudio (dir.getChildFile ("in.wav"), drumLikeNoise (2, 24000), 48000.0);
    writeAudio (dir.getChildFile ("key.wav"), drumLikeNoise (1, 24000), 48000.0);

    struct Case
    {
        const char* what;
        std::vector<std::string> byId, byName;
    };
    const Case cases[] {
        { "number, name in lower case", { "umbral=-30" }, { "threshold=-30" } },
        { "number, name as hosts show it", { "umbral=-30" }, { "Threshold=-30" } },
        { "two words with a space", { "modo=SNARE", "suaves=1" }, { "mode=SNARE", "soft hits=1" } },
        { "two words with a dash", { "modo=SNARE", "suaves=1" }, { "MODE=snare", "soft-hits=1" } },
        { "underscores and runs of spaces",
          { "eqOn=1", "eqC1=1", "eqC1Db=12", "umbral=-20" },
          { "sidechain_eq=1", "eq  bell 1=on", "EQ-Bell-1-dB=12", "threshold=-20" } },
        { "saved ID in another letter case", { "funcion=DUCK", "umbral=-30" }, { "FUNCION=DUCK", "Umbral=-30" } },
        { "a name that is also an ID", { "ratio=4", "umbral=-30" }, { "Ratio=4", "threshold=-30" } },
        // Naming the switch by its English name still counts as choosing it: the file does not key.
        { "external sidechain off beside a key",
          { "--sidechain", "key.wav", "externo=0" },
          { "--sidechain", "key.wav", "external sidechain=0" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Puts --set before each setting, except before an option starting with "--" or the word
        // right after one, which is that option's argument. For example, { "--sidechain",
        // "key.wav", "externo=0" } becomes --sidechain key.wav --set externo=0.
        auto args = [] (const std::vector<std::string>& settings, const char* out)
        {
            std::vector<std::string> a { "in.wav", "-o", out };
            for (const auto& s : settings)
            {
                if (s.rfind ("--", 0) != 0 && a.back().rfind ("--", 0) != 0)
                    a.push_back ("--set");
                a.push_back (s);
            }
            return a;
        };
        const auto byId = runRender (args (c.byId, "id.wav"), dir);
        const auto byName = runRender (args (c.byName, "name.wav"), dir);
        ASSERT_EQ (byId.exitCode, 0) << byId.err;
        ASSERT_EQ (byName.exitCode, 0) << byName.err;
        // The messages must be identical, and so must stdout once the output name is swapped, so
        // naming a parameter either way changes nothing the user sees.
        EXPECT_EQ (byName.err, byId.err);
        EXPECT_EQ (juce::String (byName.out).replace ("name.wav", "id.wav").toStdString(), byId.out);
        EXPECT_TRUE (bytesOf (dir.getChildFile ("name.wav")) == bytesOf (dir.getChildFile ("id.wav")));
        const auto plain = runRender ({ "in.wav", "-o", "plain.wav" }, dir);
        ASSERT_EQ (plain.exitCode, 0) << plain.err;
        // A render with no settings must differ from the ID render, showing that the settings took
        // effect. The sidechain case is exempt from this check.
        if (c.byId.front() != "--sidechain")
            EXPECT_FALSE (bytesOf (dir.getChildFile ("plain.wav")) == bytesOf (dir.getChildFile ("id.wav")));
    }
}

TEST (RenderNames, BadNamesAndValuesAreRefusedInTheUsersWords)
{
    TempFolder tmp;
    const auto& dir = tmp.folder;
    struct Case
    {
        std::string setting, message;
    };
    const Case cases[] {
        { "threshhold=-30", "velmora-render: unknown parameter 'threshhold' (--list-params lists them)\n" },
        { "soft hit=1", "velmora-render: unknown parameter 'soft hit' (--list-params lists them)\n" },
        { "softhits=1", "velmora-render: unknown parameter 'softhits' (--list-params lists them)\n" },
        { "-=1", "velmora-render: unknown parameter '-' (--list-params lists them)\n" },
        { "threshold=loud", "velmora-render: bad value 'loud' for threshold: expected a number from -80 .. 0\n" },
        { "soft-hits=maybe",
          "velmora-render: bad value 'maybe' for soft-hits: expected 0, 1, on, off, true or false\n" },
        { "Function=JAZZ",
          "velmora-render: bad value 'JAZZ' for Function: expected an index or one of: GATE, DUCK, BOOST\n" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.setting);
        // No input or output is named. Each run must be refused, and the folder must still be
        // empty after all of them.
        const auto r = runRender ({ "--set", c.setting }, dir);
        EXPECT_EQ (r.exitCode, 1);
        EXPECT_EQ (r.out, "");
        EXPECT_EQ (r.err, c.message);
    }
    EXPECT_EQ (listFolder (dir).size(), 0);

    // Out of range, the note too keeps the words the user typed.
    const auto clamped = runRender ({ "--set", "Threshold=-100", "-o", "out.wav" }, dir);
    EXPECT_EQ (clamped.exitCode, 0);
    // The note repeats "Threshold=-100" as typed and gives the clamped value with one decimal.
    EXPECT_EQ (clamped.err, "velmora-render: note: Threshold=-100 is out of range (-80 .. 0); using -80.0\n");
}

TEST (RenderNames, ListParamsPrintsEveryParameterAndEachNameSetsIt)
{
    TempFolder tmp;
    const auto& dir = tmp.folder;
    const auto r = runRender ({ "--list-params" }, dir);
    ASSERT_EQ (r.exitCode, 0);
    EXPECT_EQ (r.err, "");
    // The output must open with the header row, whose first column is "ID".
    EXPECT_EQ (r.out.rfind ("  ID ", 0), 0u) << r.out;
    for (const auto* line :
         { "  umbral      Threshold           -80 .. 0                            dB      -40\n",
           "  modo        Mode                0 KICK, 1 SNARE, 2 TOMS, 3 GENERAL  choice  3 GENERAL\n",
           "  suaves      Soft Hits           0 off, 1 on                         switch  0\n",
           "  eqC1Q       EQ Bell 1 Q         0.3 .. 10                           -       1\n",
           "  ratioSubir  Boost Ratio         1 .. 10                             :1      3\n" })
        EXPECT_NE (r.out.find (line), std::string::npos) << line;

    const auto rows = parseList (r.out);
    // One row per parameter, in parameterTable order, with the host name in the name column.
    ASSERT_EQ (rows.size(), parameterTable.size());
    for (size_t i = 0; i < rows.size(); ++i)
    {
        EXPECT_EQ (rows[i].id, parameterTable[i].id);
        EXPECT_EQ (rows[i].name, parameterTable[i].hostName);
    }

    // Every parameter set by its printed name, with dashes, to its printed default: the default render.
    writeAudio (dir.getChildFile ("in.wav"), drumLikeNoise (2, 12000), 48000.0);
    // umbral=-20 comes first, and every listed default follows it, including Threshold at -40. The
    // named render can only equal the plain one if the later setting wins.
    std::vector<std::string> args { "in.wav", "-o", "named.wav", "--set", "umbral=-20" };
    for (const auto& row : rows)
        args.insert (
            args.end(),
            { "--set", juce::String (row.name).replaceCharacter (' ', '-').toStdString() + "="
                           + juce::String (row.defaultValue).upToFirstOccurrenceOf (" ", false, false).toStdString() });
    const auto named = runRender (args, dir);
    ASSERT_EQ (named.exitCode, 0) << named.err;
    // An empty stderr means every listed default was accepted as given, with no clamping note.
    EXPECT_EQ (named.err, "");
    const auto plain = runRender ({ "in.wav", "-o", "plain.wav" }, dir);
    ASSERT_EQ (plain.exitCode, 0) << plain.err;
    EXPECT_TRUE (bytesOf (dir.getChildFile ("named.wav")) == bytesOf (dir.getChildFile ("plain.wav")));
}
} // namespace velmora::cli::test
