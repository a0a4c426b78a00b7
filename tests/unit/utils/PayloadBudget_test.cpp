// A document's budget of decoded payload bytes: DecodeData charges what it decodes to the budget
// current on its thread, refuses the payload that would pass it, and says so once.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LogCatcher.h"
#include "Payloads.h"
#include "utils/PayloadBudget.h"
#include "utils/Utils.h"

namespace {

using Utils::PayloadBudget;

const std::string kLine = "[Morvane] Mask 'doc.json' decodes more than 1000 bytes of embedded data in all; the data past "
			  "that is not loaded.";

TEST(PayloadBudget, ChargesPlainAndInflatedBytesAndRefusesWhatPassesTheLimit)
{
	TestHost::LogCatcher log;
	PayloadBudget budget(1000, "doc.json");
	PayloadBudget::Use use(budget);

	const std::string plain = TestHost::Base64(std::vector<uint8_t>(400, 7));
	// 600 zero bytes inflate from a stream of a few bytes: the declared length is charged.
	const std::string packed = TestHost::Base64(TestHost::Compressed(std::vector<uint8_t>(600, 0)));
	EXPECT_EQ(Utils::DecodeData(plain).size(), 400u);
	EXPECT_EQ(Utils::DecodeData(packed).size(), 600u);
	EXPECT_EQ(budget.Used(), 1000u);

	EXPECT_THROW(Utils::DecodeData(TestHost::Base64("x")), std::runtime_error);
	EXPECT_THROW(Utils::DecodeData(packed), std::runtime_error);
	EXPECT_EQ(budget.Used(), 1000u) << "a refused payload is not charged";
	EXPECT_EQ(log.Count(kLine), 1u) << "one line for the document, however many payloads are refused";
	EXPECT_EQ(Utils::DecodeData("").size(), 0u) << "nothing decoded still fits";
}

TEST(PayloadBudget, OnlyTheThreadAndScopeThatUseABudgetAreCharged)
{
	PayloadBudget budget(10, "doc.json");
	const std::string big = TestHost::Base64(std::vector<uint8_t>(100, 1));
	EXPECT_EQ(Utils::DecodeData(big).size(), 100u) << "no budget current";
	{
		PayloadBudget::Use use(budget);
		std::thread other([&] { EXPECT_EQ(Utils::DecodeData(big).size(), 100u); });
		other.join();
		PayloadBudget inner(1000, "inner.json");
		{
			PayloadBudget::Use nested(inner);
			EXPECT_EQ(Utils::DecodeData(big).size(), 100u);
		}
		EXPECT_EQ(inner.Used(), 100u);
		EXPECT_THROW(Utils::DecodeData(big), std::runtime_error) << "the outer budget is current again";
	}
	EXPECT_EQ(Utils::DecodeData(big).size(), 100u);
	EXPECT_EQ(budget.Used(), 0u);
}

} // namespace
