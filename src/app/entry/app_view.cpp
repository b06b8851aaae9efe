#include "app/entry/app_view.h"
