document.querySelector(".tag").textContent = "Vos QR codes dynamiques";
