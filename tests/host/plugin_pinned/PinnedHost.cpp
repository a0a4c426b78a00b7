// The host of the pinned-behaviour tests: test messages on, 60 frames a second (faster than
// the detection thread's pace, so its pacing shows), and the data folder of PinnedSupport.h.
#include "PinnedSupport.h"

TestHost::Host::Options HostTestOptions()
{
	TestHost::Host::Options options;
	options.testMode = true;
	options.fps = 60;
	options.dataDir = Pinned::MakeDataDir();
	return options;
}
