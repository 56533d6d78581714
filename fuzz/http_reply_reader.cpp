// Fuzzing the reply reader: a reply reads the same in one piece as in any pieces, and what is decided stays so.
#include "FuzzSupport.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

// The input is one control byte, up to seven piece sizes, then the reply. The control byte's low three bits count the
// piece sizes; its high five bits repeat the reply up to 32 times, so that inputs of a few kilobytes reach the 64 KiB
// limits. The pieces take the sizes in turn, each size byte plus one; without sizes the reply is fed in one piece.
struct Feeding {
    QByteArray stream;
    QByteArray pieceSizes;
};

Feeding feedingOf(QByteArrayView input) {
    const auto control = static_cast<unsigned char>(input.front());
    const qsizetype sizeCount = std::min<qsizetype>(control & 7, input.size() - 1);
    const int repeats = (control >> 3) + 1;
    return {input.sliced(1 + sizeCount).toByteArray().repeated(repeats), input.sliced(1, sizeCount).toByteArray()};
}

qsizetype pieceSize(const Feeding& feeding, qsizetype index, qsizetype left) {
    if (feeding.pieceSizes.isEmpty())
        return left;
    const auto size = static_cast<unsigned char>(feeding.pieceSizes[index % feeding.pieceSizes.size()]);
    return std::min<qsizetype>(left, size + 1);
}

// What must hold after every piece, whatever comes next. HttpClient stops reading once the reader has decided, so a
// reader that still changed its mind afterwards would give a result that depends on how the bytes happened to arrive.
void checkAfterPiece(const HttpReplyReader& reader, std::optional<ReplyOutcome>& decision) {
    require(reader.body().size() <= HttpReplyReader::MaxBodyBytes, "the body stays within MaxBodyBytes");
    require(reader.error().isEmpty() || reader.decided(), "a malformed reply is decided");
    const ReplyOutcome now = outcomeOf(reader);
    if (decision)
        require(now == *decision, "nothing changes a decided reply");
    else if (now.decided)
        decision = now;
}

ReplyOutcome readInPieces(const Feeding& feeding) {
    HttpReplyReader reader;
    std::optional<ReplyOutcome> decision;
    QByteArrayView rest(feeding.stream);
    for (qsizetype index = 0; !rest.isEmpty(); ++index) {
        const qsizetype size = pieceSize(feeding, index, rest.size());
        reader.feed(rest.first(size));
        rest = rest.sliced(size);
        checkAfterPiece(reader, decision);
    }
    return outcomeOf(reader);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const Feeding feeding = feedingOf(QByteArrayView(data, static_cast<qsizetype>(size)));
    require(readInPieces(feeding) == outcomeOf(feeding.stream), "the reply reads the same in pieces as in one");
    return 0;
}
