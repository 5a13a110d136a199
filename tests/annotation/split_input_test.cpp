// Inputs too large for one run: while m-m.dat does not change, every line is
// annotated on its own, so an input split at line boundaries (as `split -l`
// splits it) gives, piece by piece, outputs whose concatenation is the output
// of one run. The byte 0x1A is the exception: it ends the data of the run, so
// after a split it ends only its own piece.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tool_runner.hpp"
#include "reference_lines.hpp"

namespace annotate::testing {
namespace {

const std::string reference_table = reference_line("A001", "05", "000001000.00", "\r\n") +
                                    reference_line("A002", "12", "000000250.50", "\r\n") +
                                    reference_line("B100", "99", "999999999999", "\r\n") +
                                    reference_line("C007", "00", "000000500.00", "\r\n") +
                                    reference_line("D042", "-3", "000000010.00", "\r\n") +
                                    reference_line("F3", "25", "0.125", "\r\n");

// Lines of every kind the tool treats apart: found and missing keys, a zero
// value, LF and CR LF ends, carriage returns and zero bytes inside, empty and
// short lines, and a last line without a line feed.
std::string generated_input(std::size_t line_count)
{
    const std::vector<std::string> keys = {"A001", "A002", "B100", "C007", "D042", "E999", "F3  ", "Z", ""};
    std::mt19937 random(20261220);
    std::string input;
    for (std::size_t i = 0; i < line_count; ++i) {
        std::string line = keys[random() % keys.size()];
        const std::size_t length = random() % 40;
        for (std::size_t j = 0; j < length; ++j) {
            const auto kind = static_cast<unsigned>(random() % 50);
            line += kind == 0 ? '\r' : kind == 1 ? '\0' : static_cast<char>(' ' + random() % 95);
        }
        input += line + (random() % 2 == 0 ? "\n" : "\r\n");
    }
    return input + "A001 last line, no line feed";
}

// Cuts after every lines_per_piece-th line feed; the last piece takes the rest.
std::vector<std::string> split_lines(const std::string& input, std::size_t lines_per_piece)
{
    std::vector<std::string> pieces;
    std::string piece;
    std::size_t lines = 0;
    for (const char byte : input) {
        piece += byte;
        if (byte == '\n' && ++lines == lines_per_piece) {
            pieces.push_back(piece);
            piece.clear();
            lines = 0;
        }
    }
    if (!piece.empty()) {
        pieces.push_back(piece);
    }
    return pieces;
}

// Annotates each piece in its own run and joins the outputs in order.
std::string annotate_in_pieces(const ScratchDirectory& directory, const std::vector<std::string>& pieces)
{
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::string input = "piece" + std::to_string(i);
        directory.write(input, pieces[i]);
        const ToolResult result = run_tool(directory, {input, input + ".out", "4"});
        EXPECT_EQ(result.status, 0) << input << ": " << result.standard_error;
        joined += directory.read(input + ".out");
    }
    return joined;
}

class SplitInput : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SplitInput, PiecesJoinToTheOutputOfOneRun)
{
    ScratchDirectory directory;
    directory.write("m-m.dat", reference_table);
    const std::string input = generated_input(200);
    directory.write("whole.txt", input);
    const ToolResult whole = run_tool(directory, {"whole.txt", "whole.out", "4"});
    ASSERT_EQ(whole.status, 0) << whole.standard_error;
    const std::string expected = directory.read("whole.out");
    ASSERT_NE(expected.find(" 1200.0\r\n"), std::string::npos) << "no line was annotated";

    const std::vector<std::string> pieces = split_lines(input, GetParam());
    ASSERT_GT(pieces.size(), 1u);
    EXPECT_EQ(annotate_in_pieces(directory, pieces), expected);
}

INSTANTIATE_TEST_SUITE_P(LinesPerPiece, SplitInput, ::testing::Values(3u, 17u, 128u),
                         [](const ::testing::TestParamInfo<std::size_t>& test) {
                             return "lines_" + std::to_string(test.param);
                         });

TEST(SplitInput, EndMarkEndsOnlyItsPiece)
{
    ScratchDirectory directory;
    directory.write("m-m.dat", reference_table);
    const std::string input = "A001 first\n\x1A" "A002 rest of piece one\nA002 second piece\n";
    directory.write("whole.txt", input);
    ASSERT_EQ(run_tool(directory, {"whole.txt", "whole.out", "4"}).status, 0);
    EXPECT_EQ(directory.read("whole.out"), "A001 first 1200.0\r\n");

    EXPECT_EQ(annotate_in_pieces(directory, split_lines(input, 2)),
              "A001 first 1200.0\r\nA002 second piece 721.4\r\n");
}

}  // namespace
}  // namespace annotate::testing
