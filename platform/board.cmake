# The simulated board's values of the product's build settings (declared in the top CMakeLists.txt).
# On the board's LAN (scripts/board-netns, scripts/gateway-netns) the router, and the stand-ins of
# the registration servers, answer at 10.77.0.1.
set(DVS_BOARD_P2P_FALLBACK_SERVER "10.77.0.1")
set(DVS_BOARD_RELAY_DEFAULT_SERVER "10.77.0.1")
