/*
 * Feeds fixed aria2 JSON-RPC response bodies to the two readers and checks what they extract.
 * ReadAria2Answer reads a single response into a result text, an optional fault with code and
 * message, and a valid flag that comes with an error text when the body is unusable.
 * ReadAria2StatusBatch reads a batch of per-task status answers, which must match the expected
 * count, into state, lengths, speed and errors, or into a fault for each entry.
 */
#include <gtest/gtest.h>

#include "download/aria2_rpc_reader.h"

namespace corvane {
namespace {

TEST(Aria2RpcReader, PlainAnswers) {
    const struct {
        const char* body;
        bool valid;
        const char* result;
        int faultCode;  // -1: no fault
        const char* faultMessage;
    } cases[] = {
        {R"({"id":"1","jsonrpc":"2.0","result":"2089b05ecca3d829"})", true, "2089b05ecca3d829", -1,
         ""},
        {R"({"id":"1","jsonrpc":"2.0","result":"OK"})", true, "OK", -1, ""},
        {R"({"id":"1","jsonrpc":"2.0","result":{"version":"1.36.0"}})", true, "", -1, ""},
        {R"({"id":"1","jsonrpc":"2.0","error":{"code":1,"message":"Unauthorized"}})", true, "", 1,
         "Unauthorized"},
        {R"({"error":{"code":"x"}})", true, "", 0, ""},
        {R"({"error":"no"})", false, "", -1, ""},
        {R"({"id":"1"})", false, "", -1, ""},
        {R"([1,2])", false, "", -1, ""},
        {"<html>502</html>", false, "", -1, ""},
        {"", false, "", -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const Aria2Answer answer = ReadAria2Answer(c.body);
        EXPECT_EQ(answer.valid, c.valid);
        EXPECT_EQ(answer.result, c.result);
        EXPECT_EQ(answer.fault.has_value(), c.faultCode >= 0);
        if (answer.fault) {
            EXPECT_EQ(answer.fault->code, c.faultCode);
            EXPECT_EQ(answer.fault->message, c.faultMessage);
        }
        // Every invalid answer must come with some error text.
        if (!answer.valid) {
            EXPECT_FALSE(answer.error.empty());
        }
    }
}

TEST(Aria2RpcReader, StatusBatch) {
    // Entries come in several shapes: a one-element array that holds a status, a bare fault
    // object, an array holding a plain string, and an array of numbers.
    const char* body = R"({"id":"7","jsonrpc":"2.0","result":[
        [{"status":"active","totalLength":"1048576","completedLength":"4096","downloadSpeed":"512"}],
        [{"status":"error","errorCode":"16","errorMessage":"Failed to make the directory"}],
        {"code":1,"message":"GID 2089b05ecca3d829 is not found"},
        [{"status":"paused","totalLength":"-5","completedLength":"12x"}],
        [{"status":"dancing"}],
        ["OK"],
        [1, 2]
    ]})";
    const Aria2StatusBatch batch = ReadAria2StatusBatch(body, 7);
    ASSERT_TRUE(batch.valid) << batch.error;
    ASSERT_EQ(batch.entries.size(), 7u);
    EXPECT_EQ(batch.entries[0].state, Aria2State::Active);
    EXPECT_EQ(batch.entries[0].totalLength, 1048576);
    EXPECT_EQ(batch.entries[0].completedLength, 4096);
    EXPECT_EQ(batch.entries[0].downloadSpeed, 512);
    EXPECT_EQ(batch.entries[1].state, Aria2State::Error);
    EXPECT_EQ(batch.entries[1].errorCode, 16);
    EXPECT_EQ(batch.entries[1].errorMessage, "Failed to make the directory");
    ASSERT_TRUE(batch.entries[2].fault);
    // The "is not found" message is told apart from an authorization fault.
    EXPECT_TRUE(IsUnknownGid(*batch.entries[2].fault));
    EXPECT_FALSE(IsUnauthorized(*batch.entries[2].fault));
    // Malformed numbers read as zero, never as a wrong figure.
    EXPECT_EQ(batch.entries[3].state, Aria2State::Paused);
    EXPECT_EQ(batch.entries[3].totalLength, 0);
    EXPECT_EQ(batch.entries[3].completedLength, 0);
    EXPECT_EQ(batch.entries[4].state, Aria2State::Unknown);
    // An entry holding only a string reads without a fault, while an array of numbers reads as a
    // fault.
    EXPECT_FALSE(batch.entries[5].fault);
    EXPECT_TRUE(batch.entries[6].fault);

    // A batch of another length, or no batch, is refused.
    EXPECT_FALSE(ReadAria2StatusBatch(body, 6).valid);
    EXPECT_FALSE(ReadAria2StatusBatch(R"({"result":"OK"})", 1).valid);
    // An error at the top level is still a valid batch, whatever count is asked for, and it
    // carries the fault.
    const Aria2StatusBatch refused =
        ReadAria2StatusBatch(R"({"error":{"code":1,"message":"Unauthorized"}})", 3);
    ASSERT_TRUE(refused.valid);
    ASSERT_TRUE(refused.fault);
    EXPECT_TRUE(IsUnauthorized(*refused.fault));
}

}  // namespace
}  // namespace corvane
