int x_drag;
