document.getElementById("root").textContent = "Pelmora";
console.log("fixture");
