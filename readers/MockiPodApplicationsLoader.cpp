#include "readers/MockiPodApplicationsLoader.h"
