int x_splash;
