document.querySelector(".title").textContent = "Pelmora s'est arrêté de façon inattendue.";
