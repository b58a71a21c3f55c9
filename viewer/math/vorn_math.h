// The viewer's geometry: vectors, matrices, camera, rays.
#pragma once

#include "viewer/math/camera.h"
#include "viewer/math/matrix4.h"
#include "viewer/math/ray.h"
#include "viewer/math/vec.h"
