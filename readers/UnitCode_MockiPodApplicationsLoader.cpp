#include "readers/UnitCode_MockiPodApplicationsLoader.h"
