int x_keyring;
