int x_listener;
