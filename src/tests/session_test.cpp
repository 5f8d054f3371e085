int x_session;
