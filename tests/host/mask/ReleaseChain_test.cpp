// Releasing a document never unwinds a chain of resources on the stack: materials that each
// hold the one before as a texture go newest first, each freeing only its own objects. The
// release runs on a thread with a small stack, where a recursive one overflows.
#include <pthread.h>

#include <functional>
#include <ios>
#include <string>

#include <gtest/gtest.h>

#include "BigMasks.h"
#include "MaskDocumentTest.h"

namespace {

class ReleaseChain : public TestHost::MaskDocumentTest {};

// Runs `body` on a new thread with a stack of `bytes` and waits for it.
void OnSmallStack(size_t bytes, std::function<void()> body)
{
	pthread_attr_t attr;
	ASSERT_EQ(pthread_attr_init(&attr), 0);
	ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
	pthread_t thread;
	ASSERT_EQ(pthread_create(
			  &thread, &attr,
			  [](void *param) -> void * {
				  (*static_cast<std::function<void()> *>(param))();
				  return nullptr;
			  },
			  &body),
		  0);
	pthread_attr_destroy(&attr);
	pthread_join(thread, nullptr);
}

TEST_F(ReleaseChain, AChainOfMaterialsReleasesOnASmallStack)
{
	constexpr int kLinks = 4000;
	Load(TestHost::MaterialChainMask(kLinks));
	// Every link, the built-in effect and the built-in image at the chain's end.
	ASSERT_EQ(mask->Resources().size(), size_t(kLinks + 2));
	ASSERT_EQ(mask->Parts().size(), size_t(kLinks));
	OnSmallStack(256 * 1024, [this] { mask.reset(); });
	EXPECT_FALSE(mask);
}

TEST_F(ReleaseChain, TwoHundredThousandLinksAreRefusedAndReleased)
{
	TestHost::TempFile chain(TestHost::MaterialChainMask(200000));
	EXPECT_THROW(mask->Load(chain.Path()), std::ios_base::failure);
	EXPECT_TRUE(mask->Resources().empty());
	EXPECT_EQ(TestHost::Host::Get()->LogCount("member-name comparisons a mask may need; it is not loaded."), 1u);
	OnSmallStack(256 * 1024, [this] { mask.reset(); });
}

} // namespace
